// Starts the editor as a user would and measures how long it takes until its
// main window is first drawn, until the first page of a program named on the
// command line is drawn in colour, until the window is idle, when the
// progress of a long load first showed, and how much memory the process took
// on the way; beside them the floor (reading the file's bytes) and a peer
// editor started on the same file, in turns.
//
//   startup_bench [OPTIONS] PROBE FILE REPETITIONS
//     --peer PROGRAM       a peer editor started on FILE, in turns
//     --program PROGRAM    the program as shipped, timed from outside alike
//                          (idle and memory only: it prints nothing)
//     --base SMALLER_FILE  a huge FILE is also held against a smaller program
//     --empty              the start with no file as well
//     --without PROBE      the program without its allocator, in turns; the
//                          allocator must make the start faster
//     --variant NAME PROBE another build of the program, in turns, shown beside
//     --memory cold|warm   cold (the default): before each start the kernel's
//                          caches are dropped (as root), the file and what
//                          the programs mapped when last run are read back,
//                          and five seconds pass without work, after which
//                          this kind of virtual machine has handed its free
//                          memory back to the host; warm: each start follows
//                          another program taking and freeing three times the
//                          file's size
//
// PROBE is the program built with a stopwatch (veldo_probe.cpp) that prints
// those moments. "Idle" is measured from outside alike for the program and
// the peer: the last moment at which the process's threads had used 5 ms of
// processor time or more within 50 ms, once none has done so for a second.
// The program's one-second status tick and the caret's blinking are spread
// out and cost less: adding them up from the start (as this bench once did)
// put an empty start's idle at 1.2 s instead of 0.5 s, and a blink of the
// caret took 1.7 to 2.0 ms on a busy 4-core share of a fast machine, which a
// 2 ms rule counted as work in some runs and not in others (an empty
// start's idle at 0.3 s or 3.3 s). Real work at the start keeps a processor
// busy: 30 to 40 ms of every 50.
// Needs a display (run under tools/with-x.sh).
#include "figures.h"

#include "editor/docfile.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <set>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace {

const double kWorkWindow = 0.050;
const double kWorkCpu = 0.005;
const double kQuietSpell = 1.0;

const char* const kWindowTag = "VELDO_PROBE main-window-painted ";
const char* const kPageTag = "VELDO_PROBE first-coloured-page ";
const char* const kProgressTag = "VELDO_PROBE progress-painted ";

struct Start
{
    bool ok = false;
    double window = -1;    // the main window's first paint (probe only)
    double painted = -1;   // first coloured page (probe with a file only)
    double progress = -1;  // first paint of the progress (probe only)
    double idle = -1;      // last real work before a quiet spell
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

// The files the programs measured have mapped (their libraries, fonts, icon
// caches): a cold start reads them back into the cache after dropping it,
// so that it measures memory, not the disk.
std::set<std::string> g_mapped;

void NoteMappedFiles(pid_t pid)
{
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const size_t at = line.find(" /");
        if (at != std::string::npos && line.find(" (deleted)") == std::string::npos)
            g_mapped.insert(line.substr(at + 1));
    }
}

double Stamp(const std::string& seen, const std::string& tag)
{
    const size_t at = seen.find(tag);
    if (at == std::string::npos || seen.find('\n', at) == std::string::npos)
        return -1;
    return std::strtod(seen.c_str() + at + tag.size(), nullptr) / 1e9;
}

// waitFor: the probe's line that must have come before the window counts as
// idle (empty for a peer, which prints none).
Start RunOnce(const std::string& program, const std::vector<std::string>& args, const std::string& waitFor)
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
    // Recent samples of (moment, processor time so far), kWorkWindow long.
    std::deque<std::pair<double, double>> recent;
    double lastBusy = started, cpu = 0;
    const double deadline = started + 180;
    for (;;) {
        pollfd p = {out[0], POLLIN, 0};
        if (poll(&p, 1, 5) > 0) {
            char buf[512];
            const ssize_t n = read(out[0], buf, sizeof buf);
            if (n > 0)
                seen.append(buf, static_cast<size_t>(n));
        }
        const double now = bench::Now();
        cpu = CpuSeconds(pid, threads);
        recent.emplace_back(now, cpu);
        while (recent.size() > 1 && recent[1].first <= now - kWorkWindow)
            recent.pop_front();
        if (cpu - recent.front().second >= kWorkCpu)
            lastBusy = now;
        // STARTUP_BENCH_TRACE=1: each moment the program used the processor,
        // for the one who wonders what kept it busy.
        static const bool trace = std::getenv("STARTUP_BENCH_TRACE") != nullptr;
        if (trace && recent.size() > 1 && cpu > recent[recent.size() - 2].second)
            std::fprintf(stderr, "%8.3f s  %6.2f ms%s\n", now - started,
                         (cpu - recent[recent.size() - 2].second) * 1000, lastBusy == now ? "  work" : "");
        const bool ready = waitFor.empty() || Stamp(seen, waitFor) > 0;
        if (ready && cpu > 0.05 && now - lastBusy > kQuietSpell)
            break;
        if (now > deadline)
            break;
    }
    NoteMappedFiles(pid);
    kill(pid, SIGKILL);
    rusage usage{};
    int status = 0;
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    close(out[0]);
    if (!waitFor.empty() && Stamp(seen, waitFor) < 0) {
        std::fprintf(stderr, "startup_bench: %s did not report '%s' (it said: %s)\n", program.c_str(),
                     waitFor.c_str(), seen.c_str());
        return result;
    }
    const auto since = [&](const char* tag) {
        const double at = Stamp(seen, tag);
        return at > 0 ? at - started : -1;
    };
    result.window = since(kWindowTag);
    result.painted = since(kPageTag);
    result.progress = since(kProgressTag);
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

// Milliseconds per MB to fault in fresh ordinary pages, one thread.
double TouchFresh(size_t bytes)
{
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        return -1;
    auto* p = static_cast<volatile char*>(block);
    const double t0 = bench::Now();
    for (size_t i = 0; i < bytes; i += 4096)
        p[i] = 1;
    const double t = bench::Now() - t0;
    munmap(block, bytes);
    return t * 1000 / (static_cast<double>(bytes) / 1e6);
}

struct Options
{
    std::string peer, base, probe, file, program;
    std::vector<std::pair<std::string, std::string>> variants;
    size_t without = static_cast<size_t>(-1);  // which of the variants is --without
    bool empty = false;
    bool cold = true;
    int reps = 5;
};

bool ParseOptions(int argc, char** argv, Options& o)
{
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--peer" && i + 1 < argc)
            o.peer = argv[++i];
        else if (a == "--program" && i + 1 < argc)
            o.program = argv[++i];
        else if (a == "--base" && i + 1 < argc)
            o.base = argv[++i];
        else if (a == "--empty")
            o.empty = true;
        else if (a == "--without" && i + 1 < argc) {
            o.without = o.variants.size();
            o.variants.emplace_back("without-allocator", argv[++i]);
        } else if (a == "--variant" && i + 2 < argc) {
            o.variants.emplace_back(argv[i + 1], argv[i + 2]);
            i += 2;
        } else if (a == "--memory" && i + 1 < argc) {
            const std::string m = argv[++i];
            if (m != "cold" && m != "warm")
                return false;
            o.cold = m == "cold";
        } else
            rest.push_back(a);
    }
    if (rest.size() != 3)
        return false;
    o.probe = rest[0];
    o.file = rest[1];
    // The start varies more from run to run than anything else measured
    // (two runs of one build have differed by a quarter): its median is
    // taken over five runs at least, whatever the other figures use.
    o.reps = std::max(5, std::atoi(rest[2].c_str()));
    return true;
}

// Whether this process may drop the kernel's caches (root may).
bool CanDropCaches()
{
    return access("/proc/sys/vm/drop_caches", W_OK) == 0;
}

void ReadBack(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    static std::vector<char> buf(1 << 20);
    while (read(fd, buf.data(), buf.size()) > 0) {
    }
    close(fd);
}

void PrintMachine(const Options& o, size_t size)
{
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const int cores = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : -1;
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("machine: %d cores for this run (of %ld), load average %.2f; memory %s before each start "
                "(fresh 4 KB pages %.2f ms/MB just now)\n",
                cores, sysconf(_SC_NPROCESSORS_ONLN), load[0],
                !o.cold          ? "warm: 3x the file size taken and freed"
                : CanDropCaches() ? "cold: caches dropped, the files read back, five seconds without work"
                                  : "cold: five seconds without work (caches not dropped: not root)",
                TouchFresh(std::min<size_t>(size, 256u << 20) + (64u << 20)));
    std::fflush(stdout);
}

// What comes before each start.
void Settle(const Options& o, size_t size)
{
    if (o.cold) {
        if (CanDropCaches()) {
            sync();
            std::ofstream("/proc/sys/vm/drop_caches") << "3\n";
            for (const std::string& f : {o.file, o.base})
                if (!f.empty())
                    ReadBack(f);
            for (const std::string& f : g_mapped)
                ReadBack(f);
        }
        std::this_thread::sleep_for(std::chrono::seconds(5));
        return;
    }
    TouchFresh(3 * size);
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!ParseOptions(argc, argv, o)) {
        std::fprintf(stderr,
                     "usage: %s [--peer PROGRAM] [--base SMALLER_FILE] [--empty] [--variant NAME PROBE]... "
                     "[--memory cold|warm] PROBE FILE REPETITIONS\n",
                     argv[0]);
        return 2;
    }

    size_t size = 0, baseSize = 0;
    if (ReadSeconds(o.file, size) < 0) {  // also brings the file into the page cache
        std::fprintf(stderr, "startup_bench: cannot read %s\n", o.file.c_str());
        return 1;
    }
    if (!o.base.empty() && ReadSeconds(o.base, baseSize) < 0) {
        std::fprintf(stderr, "startup_bench: cannot read %s\n", o.base.c_str());
        return 1;
    }
    PrintMachine(o, size);
    // The peer keeps its settings in a folder of its own, made fresh.
    char peerHome[] = "/tmp/startup-peer.XXXXXX";
    if (!o.peer.empty() && !mkdtemp(peerHome))
        return 1;

    // In turns, so that all see the same load of the machine.
    std::vector<double> window, painted, idle, progress, floors, peaks, peerIdle;
    std::vector<double> basePainted, baseIdle, emptyWindow, emptyIdle, outsideIdle, outsidePeaks;
    std::vector<std::vector<double>> variantPainted(o.variants.size()), variantIdle(o.variants.size());
    const bool huge = size > 500e6;
    // One start of each program, not counted, so that a cold start finds
    // the files they map known and read back.
    // An older build may not say when its window is drawn: these wait for
    // idle alone.
    RunOnce(o.probe, {}, "");
    for (const auto& variant : o.variants)
        RunOnce(variant.second, {}, "");
    if (!o.peer.empty())
        RunOnce(o.peer, {"-i", "-c", peerHome}, "");
    if (!o.program.empty())
        RunOnce(o.program, {}, "");
    for (int i = 0; i < o.reps; ++i) {
        floors.push_back(ReadSeconds(o.file, size));
        if (o.empty) {
            Settle(o, size);
            const Start e = RunOnce(o.probe, {}, kWindowTag);
            if (!e.ok)
                return 1;
            emptyWindow.push_back(e.window);
            emptyIdle.push_back(e.idle);
        }
        if (!o.base.empty()) {
            Settle(o, baseSize);
            const Start b = RunOnce(o.probe, {o.base}, kPageTag);
            if (!b.ok)
                return 1;
            basePainted.push_back(b.painted);
            baseIdle.push_back(b.idle);
        }
        Settle(o, size);
        const Start s = RunOnce(o.probe, {o.file}, kPageTag);
        if (!s.ok)
            return 1;
        window.push_back(s.window);
        painted.push_back(s.painted);
        idle.push_back(s.idle);
        if (s.progress > 0)
            progress.push_back(s.progress);
        else if (huge)
            progress.push_back(HUGE_VAL);  // a huge program must always show its progress
        peaks.push_back(s.peakBytes);
        for (size_t v = 0; v < o.variants.size(); ++v) {
            Settle(o, size);
            const Start p = RunOnce(o.variants[v].second, {o.file}, kPageTag);
            if (!p.ok)
                return 1;
            variantPainted[v].push_back(p.painted);
            variantIdle[v].push_back(p.idle);
        }
        if (!o.peer.empty()) {
            Settle(o, size);
            const Start g = RunOnce(o.peer, {"-i", "-c", peerHome, o.file}, "");
            if (g.ok)
                peerIdle.push_back(g.idle);
        }
        if (!o.program.empty()) {
            Settle(o, size);
            const Start u = RunOnce(o.program, {o.file}, "");
            if (u.ok) {
                outsideIdle.push_back(u.idle);
                outsidePeaks.push_back(u.peakBytes);
            }
        }
    }

    const std::string label = bench::SizeLabel(static_cast<double>(size));
    const std::string suffix = "-" + label;
    const double mb = 1e6;

    if (o.empty) {
        bench::Figure shown{"empty-start-first-window", bench::Median(emptyWindow), "s", "", 0, "-", false};
        bench::Print(shown);
        bench::Figure quiet{"empty-start-to-idle", bench::Median(emptyIdle), "s", "", 0, "<= 0.25 s", false};
        quiet.met = quiet.value <= 0.25;
        bench::Print(quiet);
    }
    bench::Figure first{"first-window" + suffix, bench::Median(window), "s", "", 0, "<= 0.25 s", false};
    first.met = !window.empty() && *std::max_element(window.begin(), window.end()) > 0 && first.value <= 0.25;
    bench::Print(first);
    // For reading: how far the start is from what the disk cache allows.
    bench::Figure start{"start-to-coloured-page" + suffix, bench::Median(painted), "s", "floor read-file-bytes",
                        bench::Median(floors), "-", false};
    bench::Print(start);
    if (!o.base.empty()) {
        const std::string same = "same-on-" + bench::SizeLabel(static_cast<double>(baseSize));
        bench::Figure opened{"start-to-coloured-page" + suffix, bench::Median(painted), "s", same,
                             bench::Median(basePainted), "-", false};
        bench::Print(opened);
    }
    if (o.without < o.variants.size()) {
        bench::Figure allocator{"  with-allocator" + suffix, bench::Median(painted), "s", "same without",
                                bench::Median(variantPainted[o.without]), "ratio < 1", false};
        allocator.met = allocator.value < allocator.peer;
        bench::Print(allocator);
    }
    for (size_t v = 0; v < o.variants.size(); ++v) {
        bench::Figure variant{"  variant " + o.variants[v].first, bench::Median(variantPainted[v]), "s",
                              "this build", bench::Median(painted), "-", false};
        bench::Print(variant);
        bench::Figure variantQuiet{"  variant " + o.variants[v].first + " idle", bench::Median(variantIdle[v]),
                                   "s", "this build", bench::Median(idle), "-", false};
        bench::Print(variantQuiet);
    }
    // The judged start: until the window is idle with its coloured first
    // page, beside the peer editor's start on the same file.
    const double peerRatio = huge ? 0.3 : 0.35;
    if (o.peer.empty()) {
        bench::Figure toIdle{"start-to-idle" + suffix, bench::Median(idle), "s", "", 0, huge ? "<= 2.5 s" : "-",
                             false};
        toIdle.met = toIdle.value <= 2.5;
        bench::Print(toIdle);
        std::printf("%-26s skipped: no peer editor installed (geany)\n", ("start-to-idle" + suffix).c_str());
    } else {
        char target[40];
        std::snprintf(target, sizeof target, huge ? "ratio <= %.2g, <= 2.5 s" : "ratio <= %.2g", peerRatio);
        bench::Figure toIdle{"start-to-idle" + suffix, bench::Median(idle), "s", "peer geany-to-idle",
                             bench::Median(peerIdle), target, false};
        toIdle.met = !peerIdle.empty() && toIdle.value <= peerRatio * toIdle.peer && (!huge || toIdle.value <= 2.5);
        bench::Print(toIdle);
    }
    if (progress.empty()) {
        std::printf("%-26s none: the load took under half a second\n", ("progress-on-screen" + suffix).c_str());
    } else {
        bench::Figure shown{"progress-on-screen" + suffix, bench::Median(progress), "s", "", 0, "<= 0.5 s", false};
        shown.met = shown.value <= 0.5;
        bench::Print(shown);
    }
    if (!o.program.empty()) {
        // The same start as a user makes it, with the program as shipped:
        // the probe's figures must hold without the probe.
        bench::Figure outside{"  from-outside-to-idle" + suffix, bench::Median(outsideIdle), "s",
                              "the probe's start-to-idle", bench::Median(idle), "-", false};
        bench::Print(outside);
        if (!o.peer.empty()) {
            bench::Figure judged{"  from-outside-vs-geany" + suffix, bench::Median(outsideIdle), "s",
                                 "peer geany-to-idle", bench::Median(peerIdle), "-", false};
            bench::Print(judged);
        }
        bench::Figure outsideMemory{"  from-outside-peak-memory" + suffix, bench::Median(outsidePeaks) / mb, "MB",
                                    "file-size", static_cast<double>(size) / mb, "-", false};
        bench::Print(outsideMemory);
    }
    const double memoryRatio = huge ? 2.5 : 3.5;
    bench::Figure memory{"peak-memory-of-start" + suffix, bench::Median(peaks) / mb, "MB", "file-size",
                         static_cast<double>(size) / mb, huge ? "ratio <= 2.5" : "ratio <= 3.5", false};
    memory.met = memory.value <= memoryRatio * memory.peer;
    bench::Print(memory);
    if (!o.peer.empty())
        std::system(("rm -rf " + std::string(peerHome)).c_str());
    return 0;
}
