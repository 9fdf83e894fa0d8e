// Makes a named pipe by its path.
#include <sys/stat.h>

int plantedMkfifo(const char* path) { return mkfifo(path, 0600); }
