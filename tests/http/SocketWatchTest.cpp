#include "http/SocketWatch.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <vector>

namespace pelmatic {

namespace {

// Two connected sockets: what is written to one makes the other readable.
struct SocketPair {
    int near = -1;
    int far = -1;
    SocketPair() {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0) {
            near = ends[0];
            far = ends[1];
        }
    }
    ~SocketPair() {
        if (near >= 0) ::close(near);
        if (far >= 0) ::close(far);
    }
    void send() const { ASSERT_EQ(::write(far, "x", 1), 1); }
    void drain() const {
        char byte;
        ASSERT_EQ(::read(near, &byte, 1), 1);
    }
};

// The sockets the watch reports ready, without waiting.
std::vector<int> readyNow(SocketWatch& watch) {
    std::array<epoll_event, 8> ready;
    const int count = watch.wait(ready, 0);
    EXPECT_GE(count, 0);
    std::vector<int> sockets;
    for (int i = 0; i < count; ++i) sockets.push_back(ready[i].data.fd);
    return sockets;
}

// A connection the pool saw opened, watched for a transfer, then idle after it.
void makeIdle(SocketWatch& watch, int socket) {
    watch.opened(socket);
    ASSERT_TRUE(watch.want(socket, SocketWatch::In));
    ASSERT_TRUE(watch.want(socket, SocketWatch::Remove));
}

// Closes old's near socket by giving its number to fresh's, as the system does to the next
// socket opened; old then owns that number (and closes it), and the number is returned.
int giveNumber(SocketPair& old, SocketPair& fresh) {
    const int number = old.near;
    EXPECT_EQ(::dup2(fresh.near, number), number);
    ::close(fresh.near);
    fresh.near = -1;
    return number;
}

TEST(SocketWatch, KeepsAnIdleConnectionInTheSetForItsNextTransfer) {
    SocketWatch watch;
    ASSERT_TRUE(watch.valid());
    SocketPair pair;
    watch.opened(pair.near);
    ASSERT_TRUE(watch.want(pair.near, SocketWatch::In));
    pair.send();
    EXPECT_EQ(readyNow(watch), std::vector<int>{pair.near});
    pair.drain();

    // Between transfers, and for the next: no change of the set at all.
    const auto changes = watch.changes();
    ASSERT_TRUE(watch.want(pair.near, SocketWatch::Remove));
    ASSERT_TRUE(watch.want(pair.near, SocketWatch::In));
    EXPECT_EQ(watch.changes(), changes);
    pair.send();
    EXPECT_EQ(readyNow(watch), std::vector<int>{pair.near});
}

// A server that closes an idle connection makes it readable: nobody is told, and it leaves the
// set rather than waking the pool again and again.
TEST(SocketWatch, AnIdleConnectionThatTurnsReadableLeavesTheSetUntold) {
    SocketWatch watch;
    SocketPair pair;
    makeIdle(watch, pair.near);
    ::close(pair.far);
    pair.far = -1;
    EXPECT_TRUE(readyNow(watch).empty());
    const auto changes = watch.changes();
    EXPECT_TRUE(readyNow(watch).empty());
    EXPECT_EQ(watch.changes(), changes);

    // Wanted again, it is watched again.
    ASSERT_TRUE(watch.want(pair.near, SocketWatch::In));
    EXPECT_EQ(readyNow(watch), std::vector<int>{pair.near});
}

// Sockets whose closing is not told (a resolver's), and connections waiting to write, leave the
// set as soon as they are not wanted: a socket given the same number later is watched for
// itself.
TEST(SocketWatch, OtherSocketsLeaveAtOnceAndTheirNumbersAreWatchedAnew) {
    struct Case {
        const char* what;
        bool connection;
        int wish;
    };
    for (const Case& c : {Case{"a resolver's socket", false, SocketWatch::In},
                          Case{"a connection waiting to write", true, SocketWatch::InOut}}) {
        SCOPED_TRACE(c.what);
        SocketWatch watch;
        SocketPair first;
        if (c.connection) watch.opened(first.near);
        ASSERT_TRUE(watch.want(first.near, c.wish));
        ASSERT_TRUE(watch.want(first.near, SocketWatch::Remove));
        first.send();
        EXPECT_TRUE(readyNow(watch).empty());

        // Its number, closed untold, goes to another socket.
        SocketPair second;
        const int number = giveNumber(first, second);
        ASSERT_TRUE(watch.want(number, SocketWatch::In));
        EXPECT_TRUE(readyNow(watch).empty());
        second.send();
        EXPECT_EQ(readyNow(watch), std::vector<int>{number});
    }
}

// A connection's number, once it closed as told, belongs to the next connection that gets it.
TEST(SocketWatch, WatchesTheNextConnectionOnAClosedOnesNumber) {
    SocketWatch watch;
    SocketPair first;
    makeIdle(watch, first.near);
    watch.closing(first.near);
    SocketPair second;
    const int number = giveNumber(first, second);
    watch.opened(number);
    ASSERT_TRUE(watch.want(number, SocketWatch::In));
    second.send();
    EXPECT_EQ(readyNow(watch), std::vector<int>{number});
}

}  // namespace

}  // namespace pelmatic
