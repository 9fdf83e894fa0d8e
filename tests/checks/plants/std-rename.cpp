// Renames by path through the C++ library's name for the C call.
#include <cstdio>

int plantedRename(const char* from, const char* to) { return std::rename(from, to); }
