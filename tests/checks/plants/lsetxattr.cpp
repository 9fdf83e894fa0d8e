// Changes an extended attribute of a file by its path.
#include <sys/types.h>
#include <sys/xattr.h>

int planted_lsetxattr(const char* path) { return lsetxattr(path, "user.note", "x", 1, 0); }
