/*
 * Keeps a loopback port bound but not listening for as long as the object lives; the destructor
 * gives it back.
 */
#include "RefusingPort.h"

#include "LoopbackSocket.h"
#include "ProxyEnvironment.h"

namespace pelmatic::test {

RefusingPort::RefusingPort() {
    keepProxiesAway();
    socket_ = openLoopbackSocket(port_);
}

RefusingPort::~RefusingPort() { closeSocket(socket_); }

std::string RefusingPort::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

}  // namespace pelmatic::test
