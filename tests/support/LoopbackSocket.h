#pragma once

namespace pelmatic::test {

// A TCP socket bound to 127.0.0.1 on a port of the system's choosing (written to port), not
// yet listening. Throws std::runtime_error when the system refuses.
int openLoopbackSocket(int& port);

// Closes fd if it is open and marks it closed.
void closeSocket(int& fd);

}  // namespace pelmatic::test
