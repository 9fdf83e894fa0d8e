// Opens a named semaphore, a file by name in the system's shared-memory folder.
#include <fcntl.h>
#include <semaphore.h>

sem_t* plantedSemOpen(const char* name) { return sem_open(name, O_CREAT, 0600, 1u); }
