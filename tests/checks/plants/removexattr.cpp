// Removes an extended attribute of a file by its path.
#include <sys/types.h>
#include <sys/xattr.h>

int planted_removexattr(const char* path) { return removexattr(path, "user.note"); }
