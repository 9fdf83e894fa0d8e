// Opens a message catalog by its path.
#include <nl_types.h>

nl_catd plantedCatopen(const char* path) { return catopen(path, 0); }
