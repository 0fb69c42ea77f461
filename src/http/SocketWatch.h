#pragma once

#include <sys/epoll.h>

#include <cstdint>
#include <span>
#include <vector>

namespace pelmatic {

// The sockets a transfer pool waits on, in an epoll set, as libcurl asks for them.
//
// libcurl stops watching a connection when its transfer ends and watches it again for the next
// one: taken literally, two changes of the set a transfer, which allocate and free the kernel's
// entry and were most of the kernel time a batch takes beyond that of the transfers themselves.
// A connection the pool itself saw opened stays in the set while it idles, waiting to be read:
// its next transfer finds it there. Should it turn readable while nobody wants it (the server
// closed it), it leaves the set then. Any other socket (a resolver's, say) leaves at once, since
// its closing is not told and its number may come back as another socket's.
class SocketWatch {
  public:
    // What libcurl may ask of a socket, as its CURL_POLL_* values.
    enum Wish { None = 0, In = 1, Out = 2, InOut = 3, Remove = 4 };

    SocketWatch();
    ~SocketWatch();
    SocketWatch(const SocketWatch&) = delete;
    SocketWatch& operator=(const SocketWatch&) = delete;

    bool valid() const { return set_ >= 0; }

    // libcurl's wish for socket; false when the kernel refused to watch it.
    bool want(int socket, int wish);
    // Watches wake, an eventfd another thread writes to, so that wait() returns when it does:
    // the wait drains it and reports no socket for it. -1 stops watching the one watched.
    bool setWake(int wake);

    // A connection's socket, opened and about to be closed: only these idle in the set.
    void opened(int socket);
    void closing(int socket);

    // Waits up to timeoutMs for the sockets wanted; keeps in ready those that are, with what
    // they are ready for. Returns -1 when the wait failed (not for a signal).
    int wait(std::span<epoll_event> ready, int timeoutMs);

    // The kernel's changes of the set so far, for measurements.
    std::uint64_t changes() const { return changes_; }

  private:
    struct Entry {
        std::uint32_t watching = 0;  // the events the set holds for it; 0: not in the set
        bool wanted = false;
        bool connection = false;
    };
    Entry& entry(int socket);
    void leave(int socket, Entry& e);
    static bool refuse(Entry& e);

    int set_ = -1;
    int wake_ = -1;
    std::vector<Entry> entries_;  // by socket number
    std::uint64_t changes_ = 0;
};

}  // namespace pelmatic
