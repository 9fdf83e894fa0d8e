// Removes a shared-memory object, a file by name in the system's shared-memory folder.
#include <sys/mman.h>

int plantedShmUnlink(const char* name) { return shm_unlink(name); }
