// Helpers every test program shares, window or not, and free of the toolkit:
// temporary folders, file bytes, environment variables, a watch for opens
// and the seed of a random run.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>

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
