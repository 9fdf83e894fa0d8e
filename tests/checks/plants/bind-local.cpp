// Makes a local socket at a path in the file system: bind() takes the path in its address.
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>

int plantedBindLocal(int fd, const char* path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    return bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
}
