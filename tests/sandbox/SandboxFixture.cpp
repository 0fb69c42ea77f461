/*
 * Gives the sandbox tests a temporary folder, a server running in the test's own process and a
 * sample record. RunningSandbox starts the server in its constructor, with an identity issued by
 * an authority kept in its own folder. The server's log function fills a list that the tests read
 * under a shared mutex.
 */
#include "SandboxFixture.h"

#include <cstdlib>
#include <stdexcept>

#include "ProxyEnvironment.h"

namespace pelmatic::test {

ScratchFolder::ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pelmatic-sandbox-XXXXXX");
    // mkdtemp overwrites the X characters in pattern itself, so path_ is taken from it afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

RunningSandbox::RunningSandbox(sandbox::SandboxSettings settings)
    : authority_(folder_.path() / "authority") {
    keepProxiesAway();
    settings.tlsIdentity = authority_.issueLoopbackIdentity();
    if (settings.databaseDate.empty()) settings.databaseDate = "2026-01-31";
    // The function holds its own shares of the mutex, list and condition, so they last as long as
    // any copy of it.
    settings.log = [mutex = logMutex_, log = log_, logged = logged_](std::string_view line) {
        {
            std::lock_guard lock(*mutex);
            log->emplace_back(line);
        }
        logged->notify_all();
    };
    server_ = std::make_unique<sandbox::SandboxServer>(std::move(settings));
}

std::vector<std::string> RunningSandbox::logLines() const {
    std::lock_guard lock(*logMutex_);
    return *log_;
}

std::vector<std::string> RunningSandbox::logLinesOnceThereAre(std::size_t count) const {
    std::unique_lock lock(*logMutex_);
    // After the time limit the lines so far are returned, so the caller must check the count.
    logged_->wait_for(lock, std::chrono::seconds(30), [&] { return log_->size() >= count; });
    return *log_;
}

InputFieldSet sampleRecord() {
    InputFieldSet fields;
    fields.customerId = "C-42";
    fields.phone = "(217) 555-0142";
    fields.fullName = "Dr. Jane Q. Public Jr.";
    fields.company = "Acme & Sons";
    fields.address = "12 Main Street";
    fields.city = "Springfield";
    fields.state = "IL";
    fields.zip = "62701";
    fields.plus4 = "1234";
    return fields;
}

}  // namespace pelmatic::test
