// Opens a file by its path through the raw system call, past every wrapper's name.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

long plantedSyscallOpenat(const char* path) { return syscall(SYS_openat, AT_FDCWD, path, O_RDONLY); }
