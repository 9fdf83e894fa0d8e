// Opens a table of mounts by its path.
#include <mntent.h>

FILE* plantedSetmntent(const char* path) { return setmntent(path, "r"); }
