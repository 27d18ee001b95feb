// Whatever ends VELDO, at most the last second of typing is lost: a child
// VELDO (journal_kill_helper) goes through a random editing session on a
// program and is killed with SIGKILL at a random moment, some runs right as
// a save begins; a new VELDO then starts on the same program, answers Yes to
// the recovery question, and its text must be one the session held no more
// than a second before the kill. Programs from empty to 100 MB, as root and,
// where the suite runs as root, as 'nobody'.
//
// `make test` runs a fixed handful; `make fuzz` 50 random ones:
//   JOURNAL_KILL_SEED=<number, or "random"> JOURNAL_KILL_RUNS=<n> ./journal_kill_test
// and one run again, as a failure names it:
//   JOURNAL_KILL_ONE=<seed>,<bytes>[,nobody][,atsave] ./journal_kill_test
// A failure names the run's seed, its program size and the log of the step.
#include "account_support.h"
#include "test_support.h"

#include "editor/contenthash.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#ifndef KILL_HELPER_PATH
#error "KILL_HELPER_PATH must name the kill test's helper"
#endif

namespace {

using Clock = std::chrono::steady_clock;

long long NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string Program(size_t size, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s;
    s.reserve(size + 64);
    for (unsigned n = 10; s.size() < size; n += 10) {
        s += "N" + std::to_string(n) + " G1 X" + std::to_string(rng() % 1000) + ".5 y" +
             std::to_string(rng() % 1000) + " f300 (Pass)";
        s += rng() % 4 == 0 ? "\r\n" : "\n";
    }
    s.resize(size);
    return s;
}

struct Step
{
    long long time = 0;
    std::string hash;
    size_t length = 0;
    std::string kind;
};

std::vector<Step> ReadLog(const fs::path& log, std::string& fault)
{
    std::vector<Step> steps;
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("mismatch", 0) == 0) {
            fault = line;
            continue;
        }
        std::istringstream fields(line);
        Step s;
        if (fields >> s.time >> s.hash >> s.length >> s.kind)
            steps.push_back(s);
    }
    return steps;
}

struct KillRun
{
    unsigned seed;
    size_t size;
    bool asNobody;
    bool atSave;  // killed as a save begins
};

class JournalKill : public testing::Test
{
protected:
    // Starts the helper in its own process, as 'nobody' when asked, with the
    // run's own home and state folders.
    pid_t Start(const KillRun& run, const std::vector<std::string>& args)
    {
        const pid_t pid = fork();
        if (pid == 0) {
            setenv("HOME", (m_dir / "home").c_str(), 1);
            setenv("XDG_STATE_HOME", (m_dir / "home/state").c_str(), 1);
            setenv("XDG_CONFIG_HOME", (m_dir / "home/config").c_str(), 1);
            setenv("XDG_CACHE_HOME", (m_dir / "home/cache").c_str(), 1);
            if (run.asNobody &&
                (setgroups(0, nullptr) != 0 || setgid(m_nobody.gid) != 0 || setuid(m_nobody.uid) != 0))
                _exit(126);
            std::vector<char*> argv{const_cast<char*>(KILL_HELPER_PATH)};
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(KILL_HELPER_PATH, argv.data());
            _exit(127);
        }
        return pid;
    }

    // Waits for the process to end, with a deadline that only turns a hang
    // into a failure.
    int Reap(pid_t pid, int seconds)
    {
        const auto until = Clock::now() + std::chrono::seconds(seconds);
        int status = 0;
        for (;;) {
            const pid_t r = waitpid(pid, &status, WNOHANG);
            if (r == pid)
                return status;
            if (Clock::now() > until) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                ADD_FAILURE() << "the helper did not end";
                return status;
            }
            usleep(10000);
        }
    }

    void Check(const KillRun& run)
    {
        TempDir dir("veldo-kill");
        m_dir = dir.path();
        for (const char* d : {"home", "home/state", "home/config", "home/cache", "work"})
            fs::create_directories(m_dir / d);
        const fs::path program = m_dir / "work/part.ngc";
        const fs::path log = m_dir / "work/session.log";
        const fs::path out = m_dir / "work/recovered";
        WriteBytes(program, Program(run.size, run.seed));
        if (run.asNobody) {
            for (const auto& e : fs::recursive_directory_iterator(m_dir))
                ASSERT_EQ(0, lchown(e.path().c_str(), m_nobody.uid, m_nobody.gid)) << e.path();
            ASSERT_EQ(0, chown(m_dir.c_str(), m_nobody.uid, m_nobody.gid));
        }

        std::mt19937 rng(run.seed);
        // The kill comes after a random number of steps: few on a large
        // program, whose every step moves 100 MB in the model.
        const size_t steps = 2 + rng() % (run.size > (8u << 20) ? 6 : 120);
        // And no sooner than well over a second into the session: before
        // that, the text as loaded would pass for recovered.
        const long long runFor = 1500 + rng() % 2500;
        long long firstStep = 0;
        const pid_t session = Start(run, {"session", program.string(), std::to_string(run.seed), log.string()});
        ASSERT_GT(session, 0);
        const auto until = Clock::now() + std::chrono::seconds(300);
        std::string fault;
        long long killedAt = 0;
        for (;;) {
            std::string lines;
            {
                std::ifstream in(log);
                lines.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
            size_t count = 0;
            for (char c : lines)
                count += c == '\n';
            if (count > 0 && firstStep == 0)
                firstStep = NowMs();
            // A save is logged right before it starts: killed then, it is cut
            // short somewhere along the way.
            const bool saving = lines.size() > 6 && lines.compare(lines.size() - 6, 6, " save\n") == 0;
            if (count >= steps && firstStep > 0 && NowMs() >= firstStep + runFor &&
                (!run.atSave || saving || count >= steps * 50)) {
                killedAt = NowMs();
                kill(session, SIGKILL);
                break;
            }
            int status = 0;
            if (waitpid(session, &status, WNOHANG) == session) {
                ReadLog(log, fault);
                FAIL() << "the session ended by itself, status " << status << " " << fault;
            }
            if (Clock::now() > until) {
                // Not left running on after the test, writing to a folder
                // that is gone.
                kill(session, SIGKILL);
                waitpid(session, nullptr, 0);
                FAIL() << "the session made no progress";
            }
            usleep(2000);
        }
        waitpid(session, nullptr, 0);
        const std::vector<Step> logged = ReadLog(log, fault);
        ASSERT_TRUE(fault.empty()) << fault;
        ASSERT_FALSE(logged.empty());

        const pid_t recover = Start(run, {"recover", program.string(), out.string()});
        ASSERT_GT(recover, 0);
        const int status = Reap(recover, 300);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the new VELDO failed, status " << status;
        const std::string text = ReadBytes(out);
        const std::string info = ReadBytes(out.string() + ".info");
        char hash[17];
        std::snprintf(hash, sizeof hash, "%016llx",
                      static_cast<unsigned long long>(ContentHash::Of(text.data(), text.size())));
        // The text recovered is the latest the session held that matches;
        // it must have been the session's text at some moment in the last
        // second before the kill.
        long found = -1;
        for (size_t i = logged.size(); i-- > 0;) {
            if (logged[i].hash == hash && logged[i].length == text.size()) {
                found = static_cast<long>(i);
                break;
            }
        }
        ASSERT_GE(found, 0) << "the recovered text (" << text.size()
                            << " bytes) is none the session ever held\n" << info;
        const size_t j = static_cast<size_t>(found);
        std::string tail;
        for (size_t i = j; i < logged.size(); ++i)
            tail += "  step " + std::to_string(i) + " at " + std::to_string(logged[i].time - killedAt) + " ms: " +
                    logged[i].kind + ", " + std::to_string(logged[i].length) + " bytes\n";
        // The text of step j stays the editor's until step j + 1 is done,
        // which the next line's time (or the kill) tells: a long step (a
        // line-end conversion of megabytes) is one action, made durable
        // whole once it is over.
        const long long until_ = j + 2 < logged.size() ? logged[j + 2].time : killedAt;
        EXPECT_GE(until_, killedAt - 1000) << "recovered the text of step " << j << " of " << logged.size()
                                           << ", " << (killedAt - until_) << " ms before the kill\n"
                                           << tail << info;
        EXPECT_EQ(std::string::npos, info.find("unexpected dialog")) << info;
        // A kill in the middle of writing a record cuts the journal's tail:
        // that is told as damage after the last whole change, and nothing
        // whole is lost. Damage anywhere before it would be a fault.
        const size_t damaged = info.find("The journal is damaged: ");
        if (damaged != std::string::npos) {
            size_t recovered = 0, total = 0;
            EXPECT_EQ(2, std::sscanf(info.c_str() + damaged, "The journal is damaged: %zu of %zu", &recovered, &total))
                << info;
            EXPECT_EQ(total, recovered) << "damage before the journal's last change\n" << info;
        }
    }

    fs::path m_dir;
    Account m_nobody;
};

TEST_F(JournalKill, AtMostTheLastSecondIsLost)
{
    const std::string noNobody = FindNobody(m_nobody);
    const unsigned long seed = SeedFrom("JOURNAL_KILL_SEED", 0);
    const char* count = std::getenv("JOURNAL_KILL_RUNS");
    const char* one = std::getenv("JOURNAL_KILL_ONE");
    std::vector<KillRun> runs;
    if (one) {
        KillRun run{0, 0, false, false};
        char* end = nullptr;
        run.seed = static_cast<unsigned>(std::strtoul(one, &end, 10));
        ASSERT_TRUE(end != one && *end == ',') << "JOURNAL_KILL_ONE=seed,bytes[,nobody][,atsave]: " << one;
        const char* p = end + 1;
        run.size = std::strtoull(p, &end, 10);
        ASSERT_NE(p, end) << "JOURNAL_KILL_ONE=seed,bytes[,nobody][,atsave]: " << one;
        for (std::string flags(end); !flags.empty();) {
            const size_t next = flags.find(',', 1);
            const std::string flag = flags.substr(1, next == std::string::npos ? std::string::npos : next - 1);
            if (flag == "nobody")
                run.asNobody = true;
            else if (flag == "atsave")
                run.atSave = true;
            else
                FAIL() << "JOURNAL_KILL_ONE: unknown flag " << flag;
            flags = next == std::string::npos ? std::string() : flags.substr(next);
        }
        runs.push_back(run);
    } else if (seed == 0 && !count) {
        runs = {
            {11, 0, false, false},
            {12, 3000, false, false},
            {13, 200000, false, true},
            {14, 2u << 20, false, false},
            {15, 100u << 20, false, false},
            {16, 3000, true, false},
            {17, 2u << 20, true, true},
        };
    } else {
        std::mt19937 rng(static_cast<unsigned>(seed ? seed : 1));
        const int n = count ? std::atoi(count) : 50;
        const size_t sizes[] = {0, 3000, 200000, 2u << 20};
        for (int i = 0; i < n; ++i)
            runs.push_back({static_cast<unsigned>(rng()), i % 10 == 9 ? (100u << 20) : sizes[rng() % 4],
                            i % 2 == 1, rng() % 3 == 0});
        std::printf("journal kill runs from seed %lu\n", seed);
    }
    for (const KillRun& run : runs) {
        if (run.asNobody && !noNobody.empty()) {
            std::printf("as nobody: not run (%s)\n", noNobody.c_str());
            continue;
        }
        SCOPED_TRACE("seed " + std::to_string(run.seed) + ", " + std::to_string(run.size) + " bytes" +
                     (run.asNobody ? ", as nobody" : "") + (run.atSave ? ", killed as a save begins" : ""));
        Check(run);
        if (HasFatalFailure())
            return;
    }
}

}  // namespace
