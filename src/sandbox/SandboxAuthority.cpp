/*
 * Keeps a certificate authority on disk and issues loopback server certificates from it. The
 * constructor first makes sure the folder is private, then takes a lock, reads both files and
 * either keeps a usable pair or makes and stores a new one. issueLoopbackIdentity signs with the
 * pair held in identity_. The file helpers report trouble by throwing through fail, so a
 * constructed object holds a complete pair.
 */
#include "sandbox/SandboxAuthority.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

namespace pelmatic::sandbox {

namespace {

namespace fs = std::filesystem;

constexpr long day = 24 * 60 * 60;
constexpr const char* certificateName = "authority.pem";
constexpr const char* keyName = "authority-key.pem";

// error is an errno value whose text is appended; 0 leaves the message as it is.
[[noreturn]] void fail(const std::string& what, int error = 0) {
    throw std::runtime_error(what + (error ? std::string(": ") + std::strerror(error) : ""));
}

// A file descriptor closed when it goes out of scope.
class Descriptor {
  public:
    // Takes ownership of fd. A negative one is accepted, so the result of open() can be wrapped
    // first and tested afterwards.
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor twice.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// Makes each missing folder of path with mode 0700, then insists that the last one is ours and
// closed to everyone else: it holds the authority's key.
void makePrivateDirectory(const fs::path& path) {
    fs::path partial;
    for (const fs::path& part : path) {
        partial /= part;
        // For a/b this tries a, then a/b. EEXIST is the normal case for the upper folders, which
        // keep the mode they have.
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            fail("cannot make the folder " + partial.string(), errno);
    }
    struct stat info {};
    // lstat does not follow a link, so a path whose last part is a symbolic link is refused as not
    // a folder.
    if (::lstat(path.c_str(), &info) != 0) fail("cannot read the folder " + path.string(), errno);
    if (!S_ISDIR(info.st_mode)) fail(path.string() + " is not a folder");
    if (info.st_uid != ::geteuid())
        fail("the folder " + path.string() + " belongs to another user");
    // 077 covers the group and other bits: 0750 leaves 050 and is refused, 0700 leaves 0 and
    // passes.
    if ((info.st_mode & 077) != 0)
        fail("the folder " + path.string() +
             " is open to other users; it holds a private key (chmod 700 it, or remove it)");
}

// The whole file, or nothing when it does not exist. A key file must be ours and private.
std::optional<std::string> readFile(const fs::path& path, bool secret) {
    // With O_NOFOLLOW a symbolic link makes open() fail with an error other than ENOENT, so it is
    // reported and not taken for a missing file.
    Descriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() < 0) {
        if (errno == ENOENT) return std::nullopt;
        fail("cannot read " + path.string(), errno);
    }
    struct stat info {};
    // fstat asks about the open descriptor, so the checks hold for the very file that is read,
    // even if the path is replaced meanwhile.
    if (::fstat(file.get(), &info) != 0) fail("cannot read " + path.string(), errno);
    if (!S_ISREG(info.st_mode)) fail(path.string() + " is not a regular file");
    if (secret && (info.st_uid != ::geteuid() || (info.st_mode & 077) != 0))
        fail("the key file " + path.string() +
             " belongs to another user or is open to others; remove it to make a new authority");
    std::string content;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) fail("cannot read " + path.string(), errno);
        if (got == 0) break;
        content.append(buffer, std::size_t(got));
        // The limit is 1 MiB, tested after each piece, so content never grows more than one buffer
        // beyond it.
        if (content.size() > 1 << 20) fail(path.string() + " is too large for a PEM file");
    }
    return content;
}

// Writes content to a new file beside path and renames it into place, so that a reader never
// sees half a file.
void writeFile(const fs::path& path, const std::string& content, mode_t mode) {
    // The temporary file stays in the same folder because rename() replaces a file atomically only
    // within one file system.
    const fs::path temporary = path.string() + ".new";
    ::unlink(temporary.c_str());
    // O_EXCL insists on a new file, hence the unlink of any leftover before it. The mode applies
    // from creation, so a key is at no moment open to others.
    Descriptor file(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (file.get() < 0) fail("cannot write " + temporary.string(), errno);
    std::size_t written = 0;
    while (written < content.size()) {
        const ssize_t put = ::write(file.get(), content.data() + written, content.size() - written);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) fail("cannot write " + temporary.string(), errno);
        written += std::size_t(put);
    }
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    if (::fsync(file.get()) != 0) fail("cannot write " + temporary.string(), errno);
    if (::rename(temporary.c_str(), path.c_str()) != 0)
        fail("cannot write " + path.string(), errno);
}

}  // namespace

fs::path SandboxAuthority::defaultDirectory() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    // An empty or relative XDG_CACHE_HOME is passed over in favour of HOME.
    if (cache && *cache && fs::path(cache).is_absolute())
        return fs::path(cache) / "pelmatic-sandbox";
    const char* home = std::getenv("HOME");
    if (!home || !*home || !fs::path(home).is_absolute())
        fail(
            "neither XDG_CACHE_HOME nor HOME names a folder for the sandbox's authority; give "
            "one with --authority-dir");
    return fs::path(home) / ".cache" / "pelmatic-sandbox";
}

SandboxAuthority::SandboxAuthority(const fs::path& directory)
    : certificateFile_(directory / certificateName) {
    makePrivateDirectory(directory);
    const fs::path keyFile = directory / keyName;

    // Two sandboxes starting at once must not each make half of an authority.
    const fs::path lockFile = directory / ".lock";
    // The lock is held until the constructor returns or throws, so reading, judging and writing
    // the pair happen as one step.
    Descriptor lock(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (lock.get() < 0 || ::flock(lock.get(), LOCK_EX) != 0)
        fail("cannot lock " + lockFile.string(), errno);

    const auto certificate = readFile(certificateFile_, false);
    const auto key = readFile(keyFile, true);
    // A certificate or key found alone is of no use, so a whole new pair is made.
    if (certificate && key) {
        identity_ = {*certificate, *key};
        // One that runs out within a day is made again rather than failing clients tomorrow.
        const IdentityFault fault = identityFault(identity_, day);
        if (fault == IdentityFault::None) return;
        // Only an expiring pair is replaced unasked; with other faults the files stay untouched
        // and the user decides.
        if (fault != IdentityFault::Expiring)
            fail("the authority in " + directory.string() + " cannot be used (" + describe(fault) +
                 "); remove the folder to make a new one");
    }
    identity_ = makeIdentity(
        {"Pelmatic sandbox", "Pelmatic sandbox local authority", "", -day, 5 * 365 * day, true, 0});
    writeFile(keyFile, identity_.privateKeyPem, 0600);
    writeFile(certificateFile_, identity_.certificatePem, 0644);
    madeNow_ = true;
}

// Each call makes a new identity and stores nothing; passing identity_ has the authority sign it.
TlsIdentity SandboxAuthority::issueLoopbackIdentity() const {
    return makeIdentity(
        {"Pelmatic sandbox", "127.0.0.1", "IP:127.0.0.1,DNS:localhost", -day, 30 * day, false, 0},
        &identity_);
}

}  // namespace pelmatic::sandbox
