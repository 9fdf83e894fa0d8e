// Lists a folder by its path.
#include <dirent.h>

DIR* plantedOpendir(const char* path) { return opendir(path); }
