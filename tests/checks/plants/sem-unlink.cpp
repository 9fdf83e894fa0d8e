// Removes a named semaphore, a file by name in the system's shared-memory folder.
#include <semaphore.h>

int plantedSemUnlink(const char* name) { return sem_unlink(name); }
