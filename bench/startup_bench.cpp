// Starts the editor with a program as its argument, as a user would, and
// measures how long it takes until the first page is drawn in colour and how
// much memory the process took on the way.
//
//   startup_bench VELDO FILE REPETITIONS
//
// The editor reports the moment of that first coloured paint on its standard
// output when VELDO_BENCH is set; both processes read the same monotonic
// clock. The process is ended right after, so its peak resident size is the
// peak of the start. Needs a display (run under tools/with-x.sh).
#include "figures.h"

#include "editor/docfile.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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
    double seconds = 0;
    double peakBytes = 0;
};

Start RunOnce(const std::string& program, const std::string& file)
{
    Start result;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return result;

    std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(file.c_str()), nullptr};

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

    // Read until the report line; a program that never reports is ended
    // after a minute and the run counts as failed.
    std::string seen;
    const std::string tag = "VELDO_PROBE first-coloured-page ";
    double painted = -1;
    while (painted < 0) {
        pollfd p = {out[0], POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0)
            break;
        char buf[512];
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0)
            break;
        seen.append(buf, static_cast<size_t>(n));
        const size_t at = seen.find(tag);
        if (at != std::string::npos && seen.find('\n', at) != std::string::npos)
            painted = std::strtod(seen.c_str() + at + tag.size(), nullptr) / 1e9;
    }
    kill(pid, SIGKILL);
    rusage usage{};
    int status = 0;
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    close(out[0]);
    if (painted < 0) {
        std::fprintf(stderr, "startup_bench: %s reported no coloured page (it said: %s)\n",
                     program.c_str(), seen.c_str());
        return result;
    }
    result.ok = true;
    result.seconds = painted - started;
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
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s VELDO FILE REPETITIONS\n", argv[0]);
        return 2;
    }
    const std::string program = argv[1];
    const std::string file = argv[2];
    const int reps = std::max(1, std::atoi(argv[3]));

    size_t size = 0;
    if (ReadSeconds(file, size) < 0) {  // also brings the file into the page cache
        std::fprintf(stderr, "startup_bench: cannot read %s\n", file.c_str());
        return 1;
    }

    std::vector<double> starts, floors, peaks;
    for (int i = 0; i < reps; ++i) {
        floors.push_back(ReadSeconds(file, size));
        const Start s = RunOnce(program, file);
        if (!s.ok)
            return 1;
        starts.push_back(s.seconds);
        peaks.push_back(s.peakBytes);
    }

    const double mb = 1e6;
    bench::Figure start{"start-to-coloured-page", bench::Median(starts), "s", "floor read-file-bytes",
                        bench::Median(floors), "<= 1.5 s", false};
    start.met = start.value <= 1.5;
    bench::Print(start);
    bench::Figure memory{"peak-memory-of-start", bench::Median(peaks) / mb, "MB", "file-size",
                         static_cast<double>(size) / mb, "ratio <= 3.5", false};
    memory.met = memory.value <= 3.5 * memory.peer;
    bench::Print(memory);
    return 0;
}
