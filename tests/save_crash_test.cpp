// A save killed at any moment leaves the old file or the new one, never a
// mix: a helper process holding a 50 MB document in an editor control saves
// it with Edit::SaveFile, each time in a forked copy, and the copy is killed
// with SIGKILL at a random moment of the save, 100 times.
//
// SAVE_HELPER_PATH names save_crash_helper; it needs an X display, which the
// test run provides.
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef SAVE_HELPER_PATH
#error "SAVE_HELPER_PATH must name the save helper"
#endif

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const size_t kDocumentSize = 50u << 20;

// Read in one piece: the test reads 50 MB a hundred times.
std::string Slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary | std::ios::ate);
    std::string bytes(static_cast<size_t>(std::max<std::streamoff>(in.tellg(), 0)), '\0');
    in.seekg(0);
    in.read(&bytes[0], static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

void Spit(const fs::path& p, const std::string& bytes)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << p;
}

// G-code lines with a NUL and a byte above 0x7F now and then: the save must
// carry every byte, not only text.
std::string Program(size_t size, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s;
    s.reserve(size + 64);
    for (unsigned n = 10; s.size() < size; n += 10) {
        s += "N" + std::to_string(n) + " G1 X" + std::to_string(rng() % 1000) + ".5 Y" +
             std::to_string(rng() % 1000) + " F300 (pass " + std::to_string(seed) + ")";
        if (rng() % 16 == 0)
            s += '\0';
        if (rng() % 16 == 0)
            s += '\xB0';
        s += rng() % 4 == 0 ? "\r\n" : "\n";
    }
    s.resize(size);
    return s;
}

// The helper, which holds the document in an editor control and saves it in
// forked copies of itself on command.
class Helper
{
public:
    Helper(const fs::path& source, const fs::path& target)
    {
        m_pid = StartChild({SAVE_HELPER_PATH, source.string(), target.string()}, &m_in, &m_out, nullptr);
    }
    ~Helper()
    {
        if (m_in >= 0)
            ::close(m_in);  // ends the helper
        if (m_pid > 0) {
            int status;
            while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        if (m_out >= 0)
            ::close(m_out);
    }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    bool Started() const { return m_pid > 0 && m_in >= 0 && m_out >= 0; }

    bool Send(const std::string& command)
    {
        const std::string line = command + "\n";
        return ::write(m_in, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    }

    // Next line of the helper's output; false on its end or after timeoutMs.
    bool NextLine(std::string& line, int timeoutMs)
    {
        return ReadLine(m_out, m_buffer, line, Clock::now() + std::chrono::milliseconds(timeoutMs));
    }

private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_buffer;
};

// One save by a copy of the helper, killed after `killAfter` unless that is
// negative. Fills in whether the copy reported "done" before it was reaped,
// and how long the save took from "ready" to "done" when it was not killed.
struct SaveRun
{
    bool done = false;
    Clock::duration took{};
};

void RunSave(Helper& h, std::chrono::microseconds killAfter, SaveRun& run)
{
    const int kTimeoutMs = 120000;
    std::string line;
    ASSERT_TRUE(h.Send("save"));
    ASSERT_TRUE(h.NextLine(line, kTimeoutMs)) << "no answer to save";
    ASSERT_EQ(0u, line.rfind("ready ", 0)) << line;
    const auto t0 = Clock::now();
    const pid_t copy = static_cast<pid_t>(std::stol(line.substr(6)));
    ASSERT_GT(copy, 0);
    if (killAfter.count() >= 0) {
        std::this_thread::sleep_for(killAfter);
        // The copy stays unreaped until "reap": its id is still its own.
        ASSERT_EQ(0, ::kill(copy, SIGKILL));
    } else {
        ASSERT_TRUE(h.NextLine(line, kTimeoutMs)) << "no end of the save";
        ASSERT_EQ("done", line);
        run.took = Clock::now() - t0;
        run.done = true;
    }
    ASSERT_TRUE(h.Send("reap"));
    for (;;) {
        ASSERT_TRUE(h.NextLine(line, kTimeoutMs)) << "copy not reaped";
        if (line == "done")
            run.done = true;
        else if (line.rfind("reaped ", 0) == 0)
            break;
        else
            FAIL() << "unexpected report: " << line;
    }
    const int status = std::stoi(line.substr(7));
    if (killAfter.count() >= 0)
        EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
            << status;
    else
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

class SaveCrashTest : public ::testing::Test
{
protected:
    TempDir m_tmp;
    const fs::path dir = m_tmp.path();
};

TEST_F(SaveCrashTest, KilledSaveLeavesOldOrNewFile)
{
    // Different lengths, so that a new file cut short or an old one
    // overwritten only in part can never pass for either.
    const std::string oldText = Program(kDocumentSize + 4099, 1);
    const std::string newText = Program(kDocumentSize, 2);
    const fs::path oldCopy = dir / "old.master";
    const fs::path source = dir / "new.source";
    const fs::path target = dir / "program.ngc";
    Spit(oldCopy, oldText);
    Spit(source, newText);
    ASSERT_FALSE(HasFatalFailure());

    // Each run starts from a fresh copy of the old file. A copy, not a hard
    // link: a file with a second name is saved in place (so that both names
    // see the save), and it is the replacing save that must never mix.
    auto restoreOld = [&] {
        std::error_code ec;
        fs::remove(target, ec);
        fs::copy_file(oldCopy, target);
    };

    Helper h(source, target);
    ASSERT_TRUE(h.Started());

    // How long a save takes here, from "ready" to "done": the kills below
    // fall within that span.
    Clock::duration span = Clock::duration::max();
    for (int run = 0; run < 2; ++run) {
        restoreOld();
        SaveRun r;
        RunSave(h, std::chrono::microseconds(-1), r);
        ASSERT_FALSE(HasFatalFailure());
        span = std::min(span, r.took);
        ASSERT_TRUE(Slurp(target) == newText) << "an uninterrupted save did not write the text";
    }
    const auto spanUs = std::chrono::duration_cast<std::chrono::microseconds>(span).count();

    const unsigned seed = std::random_device{}();
    std::mt19937 rng(seed);
    std::uniform_int_distribution<long long> delayUs(0, spanUs);
    int keptOld = 0, gotNew = 0, beforeDone = 0, strayFiles = 0;
    for (int run = 0; run < 100; ++run) {
        SCOPED_TRACE("run " + std::to_string(run) + ", seed " + std::to_string(seed));
        restoreOld();
        SaveRun r;
        RunSave(h, std::chrono::microseconds(delayUs(rng)), r);
        ASSERT_FALSE(HasFatalFailure());
        if (!r.done)
            ++beforeDone;

        const std::string now = Slurp(target);
        const bool isOld = now == oldText;
        const bool isNew = now == newText;
        ASSERT_TRUE(isOld || isNew) << "the file holds " << now.size()
                                    << " bytes that are neither the old text nor the new";
        (isOld ? keptOld : gotNew)++;

        // A killed save cannot remove its temporary file; clear it away so
        // that every run starts alike.
        for (const auto& e : fs::directory_iterator(dir)) {
            const fs::path name = e.path().filename();
            if (name != oldCopy.filename() && name != source.filename() && name != target.filename()) {
                ++strayFiles;
                fs::remove(e.path());
            }
        }
    }
    std::printf("save span %lld us; kills before the save ended %d of 100; old file %d, "
                "new file %d; temporary files left by killed saves %d\n",
                static_cast<long long>(spanUs), beforeDone, keptOld, gotNew, strayFiles);
    // Otherwise the kills missed the save and the test proved nothing.
    EXPECT_GT(beforeDone, 0);
    EXPECT_GT(keptOld, 0);
}

}  // namespace
