// Reads an extended attribute of a file by its path.
#include <sys/types.h>
#include <sys/xattr.h>

long planted_lgetxattr(const char* path, char* value) { return lgetxattr(path, "user.note", value, 64); }
