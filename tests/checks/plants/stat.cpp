// Looks at a file by its path, unqualified, before something else acts on the name.
#include <sys/stat.h>

bool plantedStat(const char* path) {
    struct stat st {};
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}
