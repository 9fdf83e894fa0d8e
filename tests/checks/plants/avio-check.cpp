// Looks at a resource (a file among them) by its path through the demuxer library.
extern "C" {
#include <libavformat/avio.h>
}

int plantedAvioCheck(const char* path) { return avio_check(path, AVIO_FLAG_READ); }
