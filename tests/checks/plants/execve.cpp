// Runs a program by its path.
#include <unistd.h>

int plantedExecve(const char* path, char* const argv[], char* const envp[]) { return execve(path, argv, envp); }
