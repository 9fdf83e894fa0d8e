// Reads a file by its path to hash it.
#include <sys/types.h>
#include <md5.h>

char* plantedMd5File(const char* path, char* digest) { return MD5File(path, digest); }
