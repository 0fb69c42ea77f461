#pragma once

#include <string>
#include <string_view>

namespace pelmatic::test {

// A port on 127.0.0.1 that refuses connections: bound, so no one else takes it, but not
// listening, so the kernel answers a connect with a reset.
class RefusingPort {
  public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    int port() const { return port_; }
    std::string url(std::string_view path = "/xml.asp") const;

  private:
    int socket_ = -1;
    int port_ = 0;
};

}  // namespace pelmatic::test
