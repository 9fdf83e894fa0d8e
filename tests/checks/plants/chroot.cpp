// Makes a folder by its path the process's root.
#include <unistd.h>

int plantedChroot(const char* path) { return chroot(path); }
