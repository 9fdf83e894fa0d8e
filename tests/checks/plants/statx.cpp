// Looks at a file by its path with the extended status call.
#include <fcntl.h>
#include <sys/stat.h>

bool plantedStatx(const char* path) {
    struct statx status {};
    return statx(AT_FDCWD, path, 0, STATX_SIZE, &status) == 0;
}
