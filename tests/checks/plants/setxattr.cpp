// Changes an extended attribute of a file by its path.
#include <sys/types.h>
#include <sys/xattr.h>

int planted_setxattr(const char* path) { return setxattr(path, "user.note", "x", 1, 0); }
