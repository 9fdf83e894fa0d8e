// Loads a library by its path.
#include <dlfcn.h>

void* plantedDlopen(const char* path) { return dlopen(path, RTLD_NOW); }
