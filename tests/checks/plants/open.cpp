// Opens a file by its path with the system's call, unqualified.
#include <fcntl.h>

int plantedOpen(const char* path) { return open(path, O_RDONLY); }
