// Takes away the file system mounted at a folder by its path.
#include <sys/mount.h>

int plantedUmount(const char* target) { return umount2(target, MNT_DETACH); }
