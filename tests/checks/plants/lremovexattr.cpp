// Removes an extended attribute of a file by its path.
#include <sys/types.h>
#include <sys/xattr.h>

int planted_lremovexattr(const char* path) { return lremovexattr(path, "user.note"); }
