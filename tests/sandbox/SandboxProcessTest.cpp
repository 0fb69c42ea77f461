// The pelmatic-sandbox program itself: its start-up lines, the authority it keeps, its options
// and its clean stop on SIGINT and SIGTERM.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "SandboxFixture.h"
#include "http/HttpRequest.h"
#include "request/RequestComposer.h"

extern char** environ;

namespace pelmatic::test {
namespace {

// The program run with arguments, its cache folder set to cacheHome, its output read through
// pipes.
class SandboxProcess {
  public:
    SandboxProcess(std::vector<std::string> arguments, const std::filesystem::path& cacheHome) {
        // argv and envp hold bare pointers into these strings, so each vector is complete before
        // its pointers are taken and must not change until the spawn is done. The program's path
        // goes first and also serves posix_spawn as the file to run.
        arguments.insert(arguments.begin(), PELMATIC_SANDBOX_EXECUTABLE);
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        // The program gets these variables and no others, so the cache settings of whoever runs
        // the tests do not reach it.
        std::vector<std::string> environment{"XDG_CACHE_HOME=" + cacheHome.string(),
                                             "HOME=" + cacheHome.string(), "PATH=/usr/bin:/bin"};
        std::vector<char*> envp;
        for (std::string& variable : environment) envp.push_back(variable.data());
        envp.push_back(nullptr);

        int out[2], err[2];
        // Close-on-exec keeps the child from inheriting the pipe ends themselves; the copies that
        // dup2 puts on 1 and 2 do not carry the flag and stay open.
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            throw std::runtime_error("posix_spawn");
        // The parent's write ends are closed next. While one stayed open, reading to the end of
        // that pipe would never finish.
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        out_ = ::fdopen(out[0], "r");
        err_ = err[0];
    }
    ~SandboxProcess() {
        // Covers a test that stopped early at an ASSERT: the program is killed and then collected,
        // so it neither outlives the test nor stays a zombie.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            wait();
        }
        if (out_) std::fclose(out_);
        if (err_ >= 0) ::close(err_);
    }

    // The next line of standard output, without its line feed; empty at the end.
    std::string readLine() {
        // An empty line and the end give the same result, which the refusal tests take to mean
        // that no start-up line came.
        std::string line;
        for (int c; (c = std::fgetc(out_)) != EOF && c != '\n';) line += char(c);
        return line;
    }
    void signal(int number) { ::kill(pid_, number); }
    // Waits for the end; the exit status, or 128 + the signal that ended it.
    int wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // Forgets the number once the child is collected, since the system may give it to another
        // process, which the destructor would then kill.
        pid_ = -1;
        // An end by SIGTERM, signal 15, gives 143, so it cannot be taken for a clean exit with 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // The rest of standard output, to its end.
    std::string outputText() {
        std::string text;
        for (int c; (c = std::fgetc(out_)) != EOF;) text += char(c);
        return text;
    }
    // All of standard error (after the end).
    std::string errorText() {
        std::string text;
        char buffer[4096];
        for (ssize_t got; (got = ::read(err_, buffer, sizeof buffer)) > 0;)
            text.append(buffer, std::size_t(got));
        return text;
    }

  private:
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
    int err_ = -1;
};

// Port 0 lets the system choose a free port, so test runs do not collide; the real ports are read
// from the start-up line with urlsIn.
const std::vector<std::string> anyPorts{"--http-port",        "0", "--https-port", "0",
                                        "--second-http-port", "0"};

std::vector<std::string> urlsIn(const std::string& line) {
    std::vector<std::string> urls;
    std::istringstream words(line);
    for (std::string word; words >> word;)
        if (word.rfind("http://", 0) == 0 || word.rfind("https://", 0) == 0) urls.push_back(word);
    return urls;
}

std::string fileText(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

mode_t modeOf(const std::filesystem::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

TEST(SandboxProcess, StartsServesAndStopsCleanlyOnEitherSignal) {
    ScratchFolder cache;
    const std::filesystem::path folder = cache.path() / "pelmatic-sandbox";
    std::string firstAuthority;
    // Both rounds use the same cache folder: the first finds it empty and must make the authority,
    // the second must find and keep it. firstAuthority is still empty when the first round checks
    // for "made now", and so tells the rounds apart.
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGINT");
        SandboxProcess sandbox(anyPorts, cache.path());
        // readLine blocks until the program has printed, so it also serves as the wait for the
        // start. The first line carries the three addresses, the second the path of the authority.
        const std::string started = sandbox.readLine();
        const std::string authority = sandbox.readLine();
        EXPECT_NE(started.find("verifies nothing against real data"), std::string::npos) << started;
        const std::vector<std::string> urls = urlsIn(started);
        ASSERT_EQ(urls.size(), 3u) << started;
        // Made on the first run in the cache folder, kept for the next.
        EXPECT_NE(authority.find((folder / "authority.pem").string()), std::string::npos)
            << authority;
        EXPECT_EQ(authority.find("made now") != std::string::npos, firstAuthority.empty())
            << authority;
        EXPECT_EQ(modeOf(folder), 0700u);
        EXPECT_EQ(modeOf(folder / "authority-key.pem"), 0600u);
        if (firstAuthority.empty()) firstAuthority = fileText(folder / "authority.pem");
        EXPECT_EQ(fileText(folder / "authority.pem"), firstAuthority);

        {
            HttpOptions options;
            options.caBundlePath = folder / "authority.pem";
            HttpRequest http(options);
            http.open("POST", urls[1]);
            http.send(CreateSendingXML(sampleRecord()));
            EXPECT_EQ(http.status(), 200);
        }  // its connection closed, so that no idle one waits out its keep-alive

        sandbox.signal(signal);
        EXPECT_EQ(sandbox.wait(), 0);
        const std::string log = sandbox.errorText();
        EXPECT_NE(log.find(" 200 POST /xml.asp in="), std::string::npos) << log;
    }
}

TEST(SandboxProcess, RefusesAnAuthorityFolderOthersMayEnterAndATakenPort) {
    ScratchFolder cache;
    const std::filesystem::path folder = cache.path() / "pelmatic-sandbox";
    // Made before the program runs and then opened to others with chmod, as the mode of a new
    // folder depends on the umask.
    std::filesystem::create_directories(folder);
    ::chmod(folder.c_str(), 0755);
    {
        SandboxProcess sandbox(anyPorts, cache.path());
        EXPECT_EQ(sandbox.readLine(), "");
        EXPECT_EQ(sandbox.wait(), 1);
        EXPECT_FALSE(std::filesystem::exists(folder / "authority-key.pem"));
    }
    ::chmod(folder.c_str(), 0700);
    // The folder is private again, so this refusal comes from the port and not from the mode. The
    // object must live to the end of the test to keep that port taken.
    RunningSandbox taken;  // listening in this process
    SandboxProcess sandbox({"--http-port", std::to_string(taken.server().httpPort()),
                            "--https-port", "0", "--second-http-port", "0"},
                           cache.path());
    EXPECT_EQ(sandbox.readLine(), "");
    EXPECT_EQ(sandbox.wait(), 1);
}

TEST(SandboxProcess, HelpAndVersion) {
    ScratchFolder cache;
    SandboxProcess help({"--help"}, cache.path());
    // Reads to the end before waiting, so the program cannot block on a full pipe.
    const std::string text = help.outputText();
    EXPECT_EQ(help.wait(), 0);
    EXPECT_NE(text.find("verifies NOTHING against real data"), std::string::npos) << text;
    for (const char* option : {"--http-port", "--https-port", "--second-http-port",
                               "--authority-dir", "--max-connections", "--version"})
        EXPECT_NE(text.find(option), std::string::npos) << option;

    SandboxProcess version({"--version"}, cache.path());
    EXPECT_EQ(version.readLine().rfind("pelmatic-sandbox ", 0), 0u);
    EXPECT_EQ(version.wait(), 0);
    // Neither option may create the cache folder or an authority in it.
    EXPECT_FALSE(std::filesystem::exists(cache.path() / "pelmatic-sandbox"));
}

}  // namespace
}  // namespace pelmatic::test
