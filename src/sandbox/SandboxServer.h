#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sandbox/CertificateMaker.h"

namespace pelmatic::sandbox {

// How the sandbox serves. A port of 0 lets the system choose a free one.
struct SandboxSettings {
    int httpPort = 0;         // the primary endpoint over http
    int httpsPort = 0;        // the primary endpoint over https
    int secondHttpPort = 0;   // the secondary endpoint over http
    TlsIdentity tlsIdentity;  // the https endpoint's certificate and key
    // Connections served at once, over all three ports, each on a thread of its own; as many
    // more are accepted and wait their turn, and the rest wait in the system's listen queue.
    // A thread waiting on a slow client costs little, and the bounds below end its wait.
    std::size_t maxConnections = 256;
    std::size_t maxBodyBytes = std::size_t{1} << 20;
    // From the connection, or the previous answer, to a request's first byte.
    std::chrono::milliseconds idleTimeout{2000};
    // From a request's first byte to the end of its headers, however steadily they come.
    std::chrono::milliseconds headerTimeout{5000};
    // How long a connection may wait for the next bytes of a request's body.
    std::chrono::milliseconds readTimeout{10'000};
    std::string databaseDate;
    // Gets one line per request (no line feed). Called from the serving threads, one at a time.
    std::function<void(std::string_view)> log;
};

// The sandbox's HTTP service on 127.0.0.1, and never another address: POST /xml.asp answered by
// answerVerification on each of the three ports, every other method 405, every other path 404,
// a body over the limit 413 (from its announced length, before it is read), Content-Length
// headers that disagree 400, each refusal with an XML error document; those two close the
// connection. Serves from construction
// (all ports bound, or it throws std::runtime_error) to stop() or destruction.
class SandboxServer {
  public:
    explicit SandboxServer(SandboxSettings settings);
    ~SandboxServer();
    SandboxServer(const SandboxServer&) = delete;
    SandboxServer& operator=(const SandboxServer&) = delete;

    // The ports as bound, in the order of the settings.
    int httpPort() const;
    int httpsPort() const;
    int secondHttpPort() const;
    // The three endpoint URLs: http and https of the primary, http of the secondary.
    std::vector<std::string> urls() const;

    // How many connections a worker is serving now.
    std::size_t connectionsBeingServed() const;

    // Stops taking connections, ends those open (a request being answered is answered), and
    // returns when all have ended: within the moment an answer takes, whatever clients do.
    void stop();

  private:
    struct Listeners;
    std::unique_ptr<Listeners> listeners_;
};

}  // namespace pelmatic::sandbox
