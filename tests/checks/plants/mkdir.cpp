// Makes a folder by its path, unqualified.
#include <sys/stat.h>

int plantedMkdir(const char* path) { return mkdir(path, 0700); }
