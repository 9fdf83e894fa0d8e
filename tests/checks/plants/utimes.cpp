// Sets the times of a file by its path.
#include <sys/time.h>

int plantedUtimes(const char* path) { return utimes(path, nullptr); }
