// Helpers every test program shares, window or not, and free of the toolkit:
// temporary folders, file bytes, golden samples, environment variables, a home of the test
// program's own, a watch for opens, a child program on pipes and its lines
// read against a deadline, and the seed of a random run.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <list>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace fs = std::filesystem;

class wxString;

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes, even where a test took the rights away.
class TempDir
{
public:
    explicit TempDir(const char* prefix = "veldo-test")
    {
        std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("cannot create a temporary folder");
        m_path = pattern;
    }
    ~TempDir()
    {
        std::error_code ignored;
        fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ignored);
        for (const auto& entry : fs::recursive_directory_iterator(m_path, ignored))
            if (entry.is_directory(ignored) && !entry.is_symlink(ignored))
                fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return m_path; }
    // The path as the toolkit's string, for the window tests (which have it).
    template <typename String = wxString>
    String wx() const
    {
        return String::FromUTF8(m_path.string());
    }
    fs::path operator/(const std::string& name) const { return m_path / name; }

private:
    fs::path m_path;
};

inline std::string ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A golden sample: NAME.ngc, and beside it the file of what it must give.
struct GoldenSample
{
    std::string name;
    std::string text;
    fs::path expected;
};

// Every NAME.ngc of the folder, with its NAME plus the ending given beside
// it (present or not yet), in the order of their names.
inline std::vector<GoldenSample> GoldenSamples(const fs::path& folder, const std::string& expectedEnding)
{
    std::vector<GoldenSample> samples;
    for (const auto& e : fs::directory_iterator(folder)) {
        if (e.path().extension() != ".ngc")
            continue;
        fs::path expected = e.path();
        expected.replace_extension(expectedEnding);
        samples.push_back({e.path().stem().string(), ReadBytes(e.path()), expected});
    }
    std::sort(samples.begin(), samples.end(),
              [](const GoldenSample& a, const GoldenSample& b) { return a.name < b.name; });
    return samples;
}

// Holds what a golden sample gave against the file of what it must give.
// Where they differ (or that file is missing), what it gave is written
// beside it as EXPECTED.new, to read and, if right, move over the old; a
// match removes a .new left from before.
inline void ExpectAsGolden(const GoldenSample& sample, const std::string& got)
{
    const bool haveExpected = fs::exists(sample.expected);
    const std::string want = haveExpected ? ReadBytes(sample.expected) : std::string();
    fs::path fresh = sample.expected;
    fresh += ".new";
    if (haveExpected && got == want) {
        std::error_code ignored;
        fs::remove(fresh, ignored);
        return;
    }
    WriteBytes(fresh, got);
    ADD_FAILURE() << sample.name << ": not as in " << sample.expected << (haveExpected ? "" : " (missing)")
                  << "; wrote " << fresh << "\n--- got ---\n"
                  << got << "\n--- expected ---\n"
                  << want;
}

// Sets an environment variable (or unsets it, given nothing) for as long as
// it lives.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        Set(value);
    }
    ~ScopedEnv() { Set(m_old); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void Set(const std::optional<std::string>& value)
    {
        if (value)
            setenv(m_name, value->c_str(), 1);
        else
            unsetenv(m_name);
    }
    const char* m_name;
    std::optional<std::string> m_old;
};

// HOME and the XDG folders pointed at empty folders of their own while it
// lives: whatever a test makes there (a kept copy of a saved file, a
// settings file, the toolkit's caches) never reaches the folders of whoever
// runs the tests, and nothing found there changes a test. Made first in the
// main of every test program, before the toolkit reads any of them.
class PrivateHome
{
public:
    PrivateHome() : m_dir("veldo-home")
    {
        const fs::path home = m_dir / "home";
        Point("HOME", home);
        Point("XDG_CONFIG_HOME", home / ".config");
        Point("XDG_CACHE_HOME", home / ".cache");
        Point("XDG_DATA_HOME", home / ".local/share");
        Point("XDG_STATE_HOME", home / ".local/state");
        Point("XDG_RUNTIME_DIR", m_dir / "runtime");
        // Programs that use it refuse a runtime folder others may enter.
        fs::permissions(m_dir / "runtime", fs::perms::owner_all);
    }

private:
    TempDir m_dir;
    std::list<ScopedEnv> m_env;

    void Point(const char* variable, const fs::path& folder)
    {
        fs::create_directories(folder);
        m_env.emplace_back(variable, folder.string());
    }
};

// Whether anything opened the file while this watched it.
class OpenWatch
{
public:
    explicit OpenWatch(const fs::path& p) : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        EXPECT_GE(::inotify_add_watch(m_fd, p.c_str(), IN_OPEN), 0) << p;
    }
    ~OpenWatch() { ::close(m_fd); }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;
    bool Opened() const
    {
        char events[4096];
        return ::read(m_fd, events, sizeof events) > 0;
    }

private:
    int m_fd;
};

// Starts a program (argv[0] its path) with its standard input, output and
// error on pipes of their own wherever the caller asks for the other end
// (toInput, fromOutput, fromError; null leaves the stream as it is). The
// caller's ends are closed in the child, so closing toInput is an end of
// input the child sees. Returns the child's pid, or -1 with no pipe left
// open.
inline pid_t StartChild(const std::vector<std::string>& argv, int* toInput, int* fromOutput, int* fromError)
{
    int* ends[3] = {toInput, fromOutput, fromError};
    int pipes[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
    auto closeAll = [&] {
        for (auto& p : pipes)
            for (int& fd : p)
                if (fd >= 0)
                    ::close(fd);
    };
    for (int n = 0; n < 3; ++n) {
        if (ends[n] && ::pipe2(pipes[n], O_CLOEXEC) != 0) {
            closeAll();
            return -1;
        }
    }
    // Made before the fork: in a test program with threads, the child may
    // call nothing that could wait on a lock another thread held.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // dup2 leaves the new descriptor open across exec; every pipe's own
        // descriptors close there.
        for (int n = 0; n < 3; ++n)
            if (ends[n])
                ::dup2(pipes[n][n == 0 ? 0 : 1], n);
        ::execv(args[0], args.data());
        _exit(127);
    }
    if (pid < 0) {
        closeAll();
        return -1;
    }
    for (int n = 0; n < 3; ++n) {
        if (!ends[n])
            continue;
        const int mine = n == 0 ? 1 : 0;
        *ends[n] = pipes[n][mine];
        ::close(pipes[n][1 - mine]);
    }
    return pid;
}

// Adds to buffer what one read of fd brings, waiting for it until the
// deadline; false at the end of the stream, on an error or at the deadline.
inline bool ReadSome(int fd, std::string& buffer, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p = {fd, POLLIN, 0};
        const int n = ::poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        char chunk[512];
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        buffer.append(chunk, static_cast<size_t>(got));
        return true;
    }
}

// The next whole line read from fd, without its line end; buffer keeps what
// came after it for the next call. False when the stream ended or the
// deadline passed first.
inline bool ReadLine(int fd, std::string& buffer, std::string& line, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        const size_t nl = buffer.find('\n');
        if (nl != std::string::npos) {
            line = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            return true;
        }
        if (!ReadSome(fd, buffer, deadline))
            return false;
    }
}

// The seed of a random run: the environment variable's number, a new one
// for "random", or the fixed one that `make test` runs.
inline unsigned long SeedFrom(const char* variable, unsigned long fixed)
{
    const char* given = std::getenv(variable);
    if (!given)
        return fixed;
    if (std::string(given) == "random")
        return static_cast<unsigned long>(std::chrono::steady_clock::now().time_since_epoch().count());
    return std::strtoul(given, nullptr, 10);
}
