// Runs a program by its path below a folder descriptor, links and all.
#include <fcntl.h>
#include <unistd.h>

int plantedExecveat(int dir, const char* path, char* const argv[], char* const envp[]) {
    return execveat(dir, path, argv, envp, 0);
}
