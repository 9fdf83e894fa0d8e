// Empties a file by its path.
#include <unistd.h>

int plantedTruncate(const char* path) { return truncate(path, 0); }
