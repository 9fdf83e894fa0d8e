// Walks a folder tree from its path.
#include <fts.h>

FTS* plantedFtsOpen(char* path) {
    char* paths[] = {path, nullptr};
    return fts_open(paths, FTS_PHYSICAL, nullptr);
}
