// Lists the extended attributes of a file by its path.
#include <sys/types.h>
#include <sys/xattr.h>

long planted_llistxattr(const char* path, char* names) { return llistxattr(path, names, 64); }
