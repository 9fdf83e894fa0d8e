// Creates a file by its path.
#include <fcntl.h>

int plantedCreat(const char* path) { return creat(path, 0600); }
