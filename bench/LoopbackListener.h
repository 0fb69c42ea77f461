#pragma once

#include <cstddef>
#include <string_view>

namespace pelmatic::bench {

// A listening TCP socket on 127.0.0.1 at a port the system picks; port is set to it. Throws
// std::runtime_error when it cannot be made.
int listenOnLoopback(int backlog, int& port);

// The Content-Length of a request's head (its name matched without case), 0 when it has none.
std::size_t contentLength(std::string_view head);

}  // namespace pelmatic::bench
