// Removes a file by its path, unqualified.
#include <unistd.h>

int plantedUnlink(const char* path) { return unlink(path); }
