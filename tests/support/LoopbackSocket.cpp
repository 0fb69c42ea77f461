/*
 * Opens and closes the loopback sockets the test servers stand on; openLoopbackSocket() either
 * returns a bound descriptor that the caller must close, or throws and leaves nothing open.
 */
#include "LoopbackSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace pelmatic::test {

int openLoopbackSocket(int& port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // bind() leaves the 0 in address, so getsockname() has to read back the port the system chose.
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // Saved first, as close() may overwrite errno.
        const int error = errno;
        close(fd);
        throw std::runtime_error(std::string("binding to 127.0.0.1: ") + std::strerror(error));
    }
    port = ntohs(address.sin_port);
    return fd;
}

void closeSocket(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

}  // namespace pelmatic::test
