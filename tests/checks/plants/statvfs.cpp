// Reads the free space of the file system holding a path.
#include <sys/statvfs.h>

unsigned long plantedStatvfs(const char* path) {
    struct statvfs info {};
    return statvfs(path, &info) == 0 ? info.f_bavail : 0;
}
