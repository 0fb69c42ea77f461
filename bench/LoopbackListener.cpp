/*
 * Provides what an HTTP server on the loopback address needs before it can answer: a bound,
 * listening socket and the body length read from a request's head.
 */
#include "LoopbackListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace pelmatic::bench {

int listenOnLoopback(int backlog, int& port) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) throw std::runtime_error("socket failed");
    const int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, backlog) != 0)
        throw std::runtime_error("bind/listen on 127.0.0.1 failed");
    // The port was left at 0 for bind, so the number actually assigned has to be read back from
    // the socket.
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return listener;
}

std::size_t contentLength(std::string_view head) {
    // Header names are matched without regard to case, as HTTP has them.
    std::string lower(head);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    // The leading \r\n ties the match to the start of a header line, so a longer name that merely
    // ends in content-length is passed over.
    const std::size_t at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos) return 0;
    // 17 is the length of the searched text; strtoul skips the blank after it and stops at the
    // first non-digit.
    return std::strtoul(lower.c_str() + at + 17, nullptr, 10);
}

}  // namespace pelmatic::bench
