// Moves the process into a folder by its path, so that later relative names start there.
#include <unistd.h>

int plantedChdir(const char* path) { return chdir(path); }
