#pragma once

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sandbox/SandboxAuthority.h"
#include "sandbox/SandboxServer.h"
#include "shared/InputFieldSet.h"

namespace pelmatic::test {

// A folder of its own under the system's temporary folder, removed with everything in it.
class ScratchFolder {
  public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// The sandbox's service in this process, on ports of the system's choosing, with its authority
// in a scratch folder and its log lines kept.
class RunningSandbox {
  public:
    explicit RunningSandbox(sandbox::SandboxSettings settings = {});

    sandbox::SandboxServer& server() { return *server_; }
    std::vector<std::string> urls() const { return server_->urls(); }
    const std::filesystem::path& authorityFile() const { return authority_.certificateFile(); }
    std::vector<std::string> logLines() const;
    // The log once it holds count lines: the sandbox writes a request's line just after the
    // answer has gone out, so a client can have its answer a moment before. Waits at most 30 s.
    std::vector<std::string> logLinesOnceThereAre(std::size_t count) const;

  private:
    ScratchFolder folder_;
    sandbox::SandboxAuthority authority_;
    std::shared_ptr<std::mutex> logMutex_ = std::make_shared<std::mutex>();
    std::shared_ptr<std::condition_variable> logged_ = std::make_shared<std::condition_variable>();
    std::shared_ptr<std::vector<std::string>> log_ = std::make_shared<std::vector<std::string>>();
    std::unique_ptr<sandbox::SandboxServer> server_;
};

// A record whose every format check passes.
InputFieldSet sampleRecord();

}  // namespace pelmatic::test
