#pragma once

#include <filesystem>

#include "sandbox/CertificateMaker.h"

namespace pelmatic::sandbox {

// The sandbox's own certificate authority, kept in a folder only its user can enter: the
// certificate in authority.pem (for clients to trust) and the key in authority-key.pem (0600).
// It signs the server certificate of the sandbox's https endpoint, made afresh at each start.
class SandboxAuthority {
  public:
    // $XDG_CACHE_HOME/pelmatic-sandbox when XDG_CACHE_HOME is an absolute path, else
    // $HOME/.cache/pelmatic-sandbox. Throws std::runtime_error when neither is set.
    static std::filesystem::path defaultDirectory();

    // Loads the authority kept in directory, or makes the folder (0700) and a new authority on
    // first use (or when the old one has expired). Refuses a folder or key file that another
    // user owns or may read. Throws std::runtime_error with a message for the user.
    explicit SandboxAuthority(const std::filesystem::path& directory);

    const std::filesystem::path& certificateFile() const { return certificateFile_; }
    const TlsIdentity& identity() const { return identity_; }
    // Whether this start made the authority (a client must trust the new certificate).
    bool madeNow() const { return madeNow_; }

    // A new server certificate for 127.0.0.1 and localhost, signed by the authority.
    TlsIdentity issueLoopbackIdentity() const;

  private:
    std::filesystem::path certificateFile_;
    TlsIdentity identity_;
    bool madeNow_ = false;
};

}  // namespace pelmatic::sandbox
