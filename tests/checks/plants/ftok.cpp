// Looks at a file by its path to make an inter-process key.
#include <sys/ipc.h>

key_t plantedFtok(const char* path) { return ftok(path, 1); }
