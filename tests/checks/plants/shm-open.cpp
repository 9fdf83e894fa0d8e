// Opens a shared-memory object, a file by name in the system's shared-memory folder.
#include <fcntl.h>
#include <sys/mman.h>

int plantedShmOpen(const char* name) { return shm_open(name, O_RDWR | O_CREAT, 0600); }
