/*
 * Turns the command line into settings, starts the local sandbox server with a certificate from
 * its own authority, prints where it listens, and sleeps until a signal ends it. One settings
 * object carries the data: build-time defaults first, then the parsed options, then the
 * certificate, date and log function, after which it is moved into the server. The order matters:
 * the stop signals are blocked before the server exists, and the certificate is issued before the
 * server takes the settings. A failure along the way is printed to standard error and gives exit
 * code 1.
 */
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>

#include <pthread.h>

#include <CLI/CLI.hpp>

#include "BuiltInEndpoints.h"
#include "sandbox/SandboxAuthority.h"
#include "sandbox/SandboxServer.h"

namespace {

constexpr const char* description =
    "pelmatic-sandbox: a local stand-in of the Pelmatic verification service, for\n"
    "trying the client and testing an integration without the real service.\n\n"
    "It checks formats only and verifies NOTHING against real data: no address,\n"
    "phone number or name is looked up anywhere. It listens on 127.0.0.1 only, and\n"
    "takes the request document of the service's record layout on POST /xml.asp\n"
    "over the primary http, the primary https and the secondary http port. The\n"
    "https certificate is signed by a local authority that the sandbox makes on its\n"
    "first run; its certificate file is printed at start, so that a client can\n"
    "trust it for the sandbox alone.";

// The figures repeat limits kept as defaults in SandboxSettings: 1 MiB is maxBodyBytes, 2 s
// idleTimeout and 5 s headerTimeout. No option changes them, so a new default there needs a new
// text here.
constexpr const char* footer =
    "The answer is a RecordSet with the CustomerID and the record's 76 elements in\n"
    "the request's order: the typed fields echoed; AddressStatusCode,\n"
    "AddressErrorCode and AddressErrorString from the city (present), the state\n"
    "(two letters), the ZIP (five digits) and the ZIP+4 (empty or four digits);\n"
    "PhoneAreaCode, PhonePrefix, PhoneSuffix and PhoneErrorCode from a phone of ten\n"
    "digits; the name parts and Gender split from FullName; the database dates the\n"
    "sandbox's build date. AddressErrorString always says that nothing was\n"
    "verified. A request that is not well-formed XML or not that layout gets 400\n"
    "and an <Error> document; another path 404, another method 405, a body over 1\n"
    "MiB 413 (from its Content-Length, before the body), Content-Length headers\n"
    "that disagree 400. A connection must send a request's first byte within 2 s\n"
    "and its headers within 5 s more.\n\n"
    "One line per request goes to standard error (time, status, method, path, bytes\n"
    "in and out, milliseconds). SIGINT or SIGTERM stops it at once, ending every\n"
    "open connection.";

}  // namespace

int main(int argc, char* argv[]) {
    using pelmatic::sandbox::SandboxAuthority;

    CLI::App app(description, "pelmatic-sandbox");
    app.footer(footer);
    // The two literals are joined at compile time, so PELMATIC_VERSION must be a string literal.
    app.set_version_flag("--version", "pelmatic-sandbox " PELMATIC_VERSION);
    pelmatic::sandbox::SandboxSettings settings;
    // The ports are set before the options are added, because capture_default_str copies the value
    // of that moment into the help.
    settings.httpPort = PELMATIC_SANDBOX_HTTP_PORT;
    settings.httpsPort = PELMATIC_SANDBOX_HTTPS_PORT;
    settings.secondHttpPort = PELMATIC_SANDBOX_SECOND_HTTP_PORT;
    std::string authorityDir;
    const auto port = CLI::Range(0, 65535);
    app.add_option("--http-port", settings.httpPort,
                   "port of the primary endpoint over http (0: any free one)")
        ->check(port)
        ->capture_default_str();
    app.add_option("--https-port", settings.httpsPort,
                   "port of the primary endpoint over https (0: any free one)")
        ->check(port)
        ->capture_default_str();
    app.add_option("--second-http-port", settings.secondHttpPort,
                   "port of the secondary endpoint over http (0: any free one)")
        ->check(port)
        ->capture_default_str();
    // No default is captured here: an empty string stands for the default folder, which is looked
    // up only when the authority is made.
    app.add_option("--authority-dir", authorityDir,
                   "folder of the local certificate authority (default: "
                   "$XDG_CACHE_HOME/pelmatic-sandbox, else ~/.cache/pelmatic-sandbox)");
    app.add_option(
           "--max-connections", settings.maxConnections,
           "connections served at once over all ports, each client bounded in time; more wait "
           "their turn")
        ->check(CLI::Range(1, 1024))
        ->capture_default_str();
    // Returns from main on --help, --version or a bad argument, before signals are changed or the
    // authority's folder is used.
    CLI11_PARSE(app, argc, argv);

    // SIGINT and SIGTERM are taken by sigwait below: blocked before any thread starts, so that
    // none of the serving threads is interrupted by them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Threads started later inherit this mask. A signal that comes during startup stays pending,
    // and sigwait takes it as soon as it is reached.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Writing to a connection the client has closed then fails with an error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);

    try {
        const SandboxAuthority authority(authorityDir.empty()
                                             ? SandboxAuthority::defaultDirectory()
                                             : std::filesystem::path(authorityDir));
        settings.tlsIdentity = authority.issueLoopbackIdentity();
        settings.databaseDate = PELMATIC_SANDBOX_BUILD_DATE;
        // A string_view need not end in a zero byte, so its length is passed as the precision. The
        // line feed is added here.
        settings.log = [](std::string_view line) {
            std::fprintf(stderr, "%.*s\n", int(line.size()), line.data());
        };
        pelmatic::sandbox::SandboxServer server(std::move(settings));

        const auto urls = server.urls();
        std::printf(
            "pelmatic-sandbox %s: checks formats only and verifies nothing against real "
            "data; serving %s %s %s\n",
            PELMATIC_VERSION, urls[0].c_str(), urls[1].c_str(), urls[2].c_str());
        std::printf("authority certificate%s: %s\n", authority.madeNow() ? " (made now)" : "",
                    authority.certificateFile().c_str());
        // Into a pipe or file, stdout is buffered in full; unflushed, these lines would stay
        // unseen while main sleeps below.
        std::fflush(stdout);

        int received = 0;
        // No handler runs: the signal is taken here, so ordinary code may follow. Only two signals
        // are in the set, hence the two-way choice of name.
        sigwait(&stopSignals, &received);
        std::fprintf(stderr, "pelmatic-sandbox: stopping on %s\n",
                     received == SIGINT ? "SIGINT" : "SIGTERM");
        // Both signals are still blocked, so a second Ctrl+C does not cut this short.
        server.stop();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "pelmatic-sandbox: %s\n", error.what());
        return 1;
    }
    return 0;
}
