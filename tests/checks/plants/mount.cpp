// Mounts a file system on a folder by its path.
#include <sys/mount.h>

int plantedMount(const char* source, const char* target) { return mount(source, target, "tmpfs", 0, nullptr); }
