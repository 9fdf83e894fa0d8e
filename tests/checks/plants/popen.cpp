// Runs a program through the shell.
#include <cstdio>

FILE* plantedPopen(const char* command) { return popen(command, "r"); }
