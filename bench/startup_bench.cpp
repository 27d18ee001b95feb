// Starts the editor with a program as its argument, as a user would, and
// measures how long it takes until the first page is drawn in colour, until
// the window is idle, when the progress of the load first showed, and how
// much memory the process took on the way; beside them the floor (reading
// the file's bytes), the same program without huge pages, and a peer editor
// started on the same file when one is installed.
//
//   startup_bench PROBE PLAIN_PROBE FILE REPETITIONS [PEER]
//   startup_bench --base SMALLER_FILE PROBE PLAIN_PROBE FILE REPETITIONS
//
// With --base, a huge FILE is held against a smaller program instead of a
// peer: the program is started on both, in turns, and the times of the huge
// one are given as multiples of the smaller one's, so that a slower machine
// or a busier moment moves both alike.
//
// PROBE is the program built with a stopwatch (veldo_probe.cpp) that prints
// those moments; PLAIN_PROBE the same without the large-block allocator.
// "Idle" is measured from outside alike for the program and the peer: the
// moment the process's threads last used the processor, once they have
// used none for half a second. Needs a display (run under tools/with-x.sh).
#include "figures.h"

#include "editor/docfile.h"

#include <cerrno>
#include <cmath>
#include <dirent.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

struct Start
{
    bool ok = false;
    double painted = -1;   // first coloured page (probe only)
    double progress = -1;  // first paint of the progress (probe only)
    double idle = -1;      // last use of the processor before a quiet spell
    double peakBytes = 0;
};

// Processor time of all threads of pid, in seconds, including threads that
// have ended since: `last` keeps what each thread had used when last seen,
// as an ended thread's time leaves the process's list of threads with it.
double CpuSeconds(pid_t pid, std::map<std::string, double>& last)
{
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            FILE* f = std::fopen((dir + "/" + e->d_name + "/schedstat").c_str(), "r");
            if (!f)
                continue;
            unsigned long long ns = 0;
            if (std::fscanf(f, "%llu", &ns) == 1)
                last[e->d_name] = static_cast<double>(ns) / 1e9;
            std::fclose(f);
        }
        closedir(d);
    }
    double total = 0;
    for (const auto& thread : last)
        total += thread.second;
    return total;
}

double Stamp(const std::string& seen, const std::string& tag)
{
    const size_t at = seen.find(tag);
    if (at == std::string::npos || seen.find('\n', at) == std::string::npos)
        return -1;
    return std::strtod(seen.c_str() + at + tag.size(), nullptr) / 1e9;
}

Start RunOnce(const std::string& program, const std::vector<std::string>& args, bool probe)
{
    Start result;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return result;
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // The toolkit's warnings about the bare X server are not ours to show.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    const double started = bench::Now();
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
        std::fprintf(stderr, "startup_bench: cannot start %s: %s\n", program.c_str(), std::strerror(rc));
        close(out[0]);
        return result;
    }

    std::string seen;
    std::map<std::string, double> threads;
    double lastCpu = 0, lastBusy = started;
    const double deadline = started + 120;
    for (;;) {
        pollfd p = {out[0], POLLIN, 0};
        if (poll(&p, 1, 5) > 0) {
            char buf[512];
            const ssize_t n = read(out[0], buf, sizeof buf);
            if (n > 0)
                seen.append(buf, static_cast<size_t>(n));
        }
        const double now = bench::Now();
        const double cpu = CpuSeconds(pid, threads);
        // Ticks of the program's one-second timer cost microseconds; only
        // real work counts as busy.
        if (cpu - lastCpu > 0.002) {
            lastCpu = cpu;
            lastBusy = now;
        }
        const bool painted = !probe || Stamp(seen, "VELDO_PROBE first-coloured-page ") > 0;
        if (painted && lastCpu > 0.05 && now - lastBusy > 0.5)
            break;
        if (now > deadline)
            break;
    }
    kill(pid, SIGKILL);
    rusage usage{};
    int status = 0;
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    close(out[0]);
    if (probe) {
        const double painted = Stamp(seen, "VELDO_PROBE first-coloured-page ");
        if (painted < 0) {
            std::fprintf(stderr, "startup_bench: %s reported no coloured page (it said: %s)\n",
                         program.c_str(), seen.c_str());
            return result;
        }
        result.painted = painted - started;
        const double progress = Stamp(seen, "VELDO_PROBE progress-painted ");
        if (progress > 0)
            result.progress = progress - started;
    }
    result.ok = true;
    result.idle = lastBusy - started;
    result.peakBytes = static_cast<double>(usage.ru_maxrss) * 1024.0;
    return result;
}

double ReadSeconds(const std::string& file, size_t& size)
{
    std::string bytes;
    const double t0 = bench::Now();
    if (!ReadFileBytes(file, bytes))
        return -1;
    const double t1 = bench::Now();
    size = bytes.size();
    return t1 - t0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string base;
    if (argc > 2 && std::string(argv[1]) == "--base") {
        base = argv[2];
        argc -= 2;
        argv += 2;
    }
    if (argc != 5 && !(argc == 6 && base.empty())) {
        std::fprintf(stderr,
                     "usage: %s PROBE PLAIN_PROBE FILE REPETITIONS [PEER]\n"
                     "       %s --base SMALLER_FILE PROBE PLAIN_PROBE FILE REPETITIONS\n",
                     argv[0], argv[0]);
        return 2;
    }
    const std::string probe = argv[1];
    const std::string plain = argv[2];
    const std::string file = argv[3];
    // The start varies more from run to run than anything else measured
    // (two runs of one build have differed by a quarter): its median is
    // taken over five runs at least, whatever the other figures use.
    const int reps = std::max(5, std::atoi(argv[4]));
    const std::string peer = argc == 6 ? argv[5] : "";

    size_t size = 0, baseSize = 0;
    if (ReadSeconds(file, size) < 0) {  // also brings the file into the page cache
        std::fprintf(stderr, "startup_bench: cannot read %s\n", file.c_str());
        return 1;
    }
    if (!base.empty() && ReadSeconds(base, baseSize) < 0) {
        std::fprintf(stderr, "startup_bench: cannot read %s\n", base.c_str());
        return 1;
    }
    // The peer keeps its settings in a folder of its own, made fresh.
    char peerHome[] = "/tmp/startup-peer.XXXXXX";
    if (!peer.empty() && !mkdtemp(peerHome))
        return 1;

    // In turns, so that all see the same load of the machine.
    std::vector<double> painted, idle, progress, floors, peaks, plainPainted, peerIdle;
    std::vector<double> basePainted, baseIdle;
    for (int i = 0; i < reps; ++i) {
        floors.push_back(ReadSeconds(file, size));
        if (!base.empty()) {
            const Start b = RunOnce(probe, {base}, true);
            if (!b.ok)
                return 1;
            basePainted.push_back(b.painted);
            baseIdle.push_back(b.idle);
        }
        const Start s = RunOnce(probe, {file}, true);
        if (!s.ok)
            return 1;
        painted.push_back(s.painted);
        idle.push_back(s.idle);
        if (s.progress > 0)
            progress.push_back(s.progress);
        else if (!base.empty())
            progress.push_back(HUGE_VAL);  // a huge program must always show its progress
        peaks.push_back(s.peakBytes);
        const Start p = RunOnce(plain, {file}, true);
        if (!p.ok)
            return 1;
        plainPainted.push_back(p.painted);
        if (!peer.empty()) {
            const Start g = RunOnce(peer, {"-i", "-c", peerHome, file}, false);
            if (g.ok)
                peerIdle.push_back(g.idle);
        }
    }

    // Beside a smaller program every line names the size it is about.
    const std::string suffix = base.empty() ? "" : "-" + bench::SizeLabel(static_cast<double>(size));
    const double mb = 1e6;
    // The read floor is a target at the usual size; beside a smaller
    // program the target is the smaller program's time, and the floor
    // only shows how the machine reads a file this large.
    bench::Figure start{"start-to-coloured-page" + suffix, bench::Median(painted), "s",
                        "floor read-file-bytes", bench::Median(floors),
                        base.empty() ? "ratio <= 2" : "-", false};
    start.met = start.value <= 2 * start.peer;
    bench::Print(start);
    if (!base.empty()) {
        const std::string same = "same-on-" + bench::SizeLabel(static_cast<double>(baseSize));
        bench::Figure opened{"start-to-coloured-page" + suffix, bench::Median(painted), "s", same,
                             bench::Median(basePainted), "ratio <= 10", false};
        opened.met = opened.value <= 10 * opened.peer;
        bench::Print(opened);
        bench::Figure toIdle{"start-to-idle" + suffix, bench::Median(idle), "s", same,
                             bench::Median(baseIdle), "ratio <= 10", false};
        toIdle.met = toIdle.value <= 10 * toIdle.peer;
        bench::Print(toIdle);
    }
    bench::Figure huge{"  with-huge-pages" + suffix, bench::Median(painted), "s", "same without",
                       bench::Median(plainPainted), "ratio < 1", false};
    huge.met = huge.value < huge.peer;
    bench::Print(huge);
    if (!base.empty()) {
        // Held against the smaller program, not against a peer.
    } else if (peer.empty()) {
        std::printf("%-26s skipped: no peer editor installed (geany)\n", "start-to-idle");
    } else {
        bench::Figure toIdle{"start-to-idle", bench::Median(idle), "s", "peer geany-to-idle",
                             bench::Median(peerIdle), "ratio <= 0.5", false};
        toIdle.met = !peerIdle.empty() && toIdle.value <= 0.5 * toIdle.peer;
        bench::Print(toIdle);
    }
    if (progress.empty()) {
        std::printf("%-26s none: the load took under half a second\n", ("progress-on-screen" + suffix).c_str());
    } else {
        bench::Figure shown{"progress-on-screen" + suffix, bench::Median(progress), "s", "", 0, "<= 0.5 s", false};
        shown.met = shown.value <= 0.5;
        bench::Print(shown);
    }
    bench::Figure memory{"peak-memory-of-start" + suffix, bench::Median(peaks) / mb, "MB", "file-size",
                         static_cast<double>(size) / mb, size > 500 * mb ? "ratio <= 2.5" : "ratio <= 3.5",
                         false};
    memory.met = memory.value <= (size > 500 * mb ? 2.5 : 3.5) * memory.peer;
    bench::Print(memory);
    if (!peer.empty())
        std::system(("rm -rf " + std::string(peerHome)).c_str());
    return 0;
}
