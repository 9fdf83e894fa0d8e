// Opens a message queue, a file by name in the system's queue folder.
#include <fcntl.h>
#include <mqueue.h>

mqd_t plantedMqOpen(const char* name) { return mq_open(name, O_RDONLY); }
