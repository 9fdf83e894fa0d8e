// Reaches a local socket by its path: connect() takes the path in its address.
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>

int plantedConnectLocal(int fd, const char* path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    return ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
}
