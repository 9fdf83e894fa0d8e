// Makes a special file at a path.
#include <sys/stat.h>

int plantedMknod(const char* path) { return mknod(path, S_IFIFO | 0600, 0); }
