// Lists the extended attributes of a file by its path.
#include <sys/types.h>
#include <sys/xattr.h>

long planted_listxattr(const char* path, char* names) { return listxattr(path, names, 64); }
