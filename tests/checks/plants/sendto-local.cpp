// Sends to a local datagram socket by its path: the address names the file.
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>

long plantedSendtoLocal(int fd, const char* path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    return sendto(fd, "x", 1, 0, reinterpret_cast<const sockaddr*>(&address), sizeof address);
}
