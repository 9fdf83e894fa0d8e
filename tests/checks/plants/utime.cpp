// Sets the times of a file by its path (the older call).
#include <utime.h>

int plantedUtime(const char* path) { return utime(path, nullptr); }
