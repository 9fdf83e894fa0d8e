// Has the system write its process accounting into a file by its path.
#include <unistd.h>

int plantedAcct(const char* path) { return acct(path); }
