// Sends a message to a local datagram socket named by its path in the message header.
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>

long plantedSendmsgLocal(int fd, const char* path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    msghdr message{};
    message.msg_name = &address;
    message.msg_namelen = sizeof address;
    return sendmsg(fd, &message, 0);
}
