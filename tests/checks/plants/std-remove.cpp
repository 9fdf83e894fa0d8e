// Removes by path through the C++ library's name for the C call.
#include <cstdio>

int plantedRemove(const char* path) { return std::remove(path); }
