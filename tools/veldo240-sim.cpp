// Stand-in for a VELDO240 controller on the local machine.
//
// The editor's controller link only establishes a TCP connection to port
// 5007; no data is exchanged. This program accepts such connections, reports
// each one opened and closed on standard output (one flushed line per event,
// so scripts and tests can follow along through a pipe) and never sends
// anything. Incoming bytes are read and dropped only so that a close by the
// peer is noticed. SIGUSR1 makes it close every connection it holds while it
// goes on listening, the way a controller that is reset drops its clients.
//
// Addresses are taken as numeric IPv4 only: a controller stand-in has no
// business doing name lookups, and a tool that may resolve names could end up
// listening somewhere unintended.

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

const char* const kDefaultAddress = "127.0.0.1";
const int kDefaultPort = 5007;

// Written by the signal handler, read by the poll loop. The pipe closes the
// gap between checking for a signal and blocking in poll(): a signal that
// arrives in between still leaves a byte to wake poll up.
int g_wakePipe[2] = {-1, -1};
volatile sig_atomic_t g_stopSignal = 0;
volatile sig_atomic_t g_dropRequested = 0;

void WakePoll()
{
    if (g_wakePipe[1] >= 0)
    {
        char b = 1;
        ssize_t r = ::write(g_wakePipe[1], &b, 1);
        (void)r;
    }
}

void OnStopSignal(int sig)
{
    int saved = errno;
    g_stopSignal = sig;
    WakePoll();
    errno = saved;
}

void OnDropSignal(int)
{
    int saved = errno;
    g_dropRequested = 1;
    WakePoll();
    errno = saved;
}

void PrintUsage(FILE* to, const char* prog)
{
    std::fprintf(to,
                 "Usage: %s [--address A] [--port N] [--help]\n"
                 "\n"
                 "Plays a VELDO240 controller: accepts TCP connections and reports each\n"
                 "connection opened and closed on standard output. Nothing is sent;\n"
                 "whatever arrives is read and discarded.\n"
                 "\n"
                 "  --address A  numeric IPv4 address to listen on (default %s);\n"
                 "               host names are not accepted\n"
                 "  --port N     TCP port, 0 to 65535 (default %d); 0 picks a free port,\n"
                 "               which the \"listening on\" line then shows\n"
                 "  --help       show this text and exit\n"
                 "\n"
                 "SIGUSR1 closes every open connection (each reported as \"connection\n"
                 "dropped from\") and keeps listening for new ones.\n"
                 "\n"
                 "Stops on Ctrl+C or SIGTERM with exit status 0. Bad arguments give\n"
                 "exit status 2, other failures exit status 1.\n",
                 prog, kDefaultAddress, kDefaultPort);
}

// Prints one event line and pushes it out at once: stdout is usually a pipe
// here, where the C library would otherwise buffer whole blocks.
void Report(const char* fmt, const std::string& arg)
{
    std::printf(fmt, arg.c_str());
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string Endpoint(const sockaddr_in& sa)
{
    char text[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(sa.sin_port));
}

bool ParsePort(const char* text, int& port)
{
    if (text == nullptr || *text == '\0')
        return false;
    for (const char* p = text; *p; ++p)
        if (*p < '0' || *p > '9')
            return false;
    if (std::strlen(text) > 5)
        return false;
    long value = std::strtol(text, nullptr, 10);
    if (value > 65535)
        return false;
    port = static_cast<int>(value);
    return true;
}

struct Options
{
    std::string address = kDefaultAddress;
    int port = kDefaultPort;
    bool help = false;
};

// Returns an empty string on success, otherwise what was wrong.
std::string ParseArgs(int argc, char** argv, Options& opt)
{
    for (int i = 1; i < argc; ++i)
    {
        std::string arg = argv[i];
        std::string value;
        bool hasValue = false;

        std::string::size_type eq = arg.find('=');
        std::string name = arg;
        if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos)
        {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            hasValue = true;
        }

        if (name == "--help" || name == "-h")
        {
            if (hasValue)
                return "--help takes no value";
            opt.help = true;
        }
        else if (name == "--port" || name == "--address")
        {
            if (!hasValue)
            {
                if (i + 1 >= argc)
                    return name + " needs a value";
                value = argv[++i];
            }
            if (name == "--port")
            {
                if (!ParsePort(value.c_str(), opt.port))
                    return "invalid port '" + value + "': expected a number from 0 to 65535";
            }
            else
            {
                in_addr probe;
                if (::inet_pton(AF_INET, value.c_str(), &probe) != 1)
                    return "invalid address '" + value +
                           "': expected a numeric IPv4 address such as 127.0.0.1 (names are not resolved)";
                opt.address = value;
            }
        }
        else
        {
            return "unknown argument '" + arg + "'";
        }
    }
    return std::string();
}

int OpenListener(const Options& opt, sockaddr_in& bound)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        std::fprintf(stderr, "socket: %s\n", std::strerror(errno));
        return -1;
    }
    // A restarted simulator must be able to take its port again while the
    // previous run's connections sit in TIME_WAIT.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);

    sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(opt.port));
    ::inet_pton(AF_INET, opt.address.c_str(), &sa.sin_addr);

    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0)
    {
        std::fprintf(stderr, "cannot listen on %s:%d: %s\n", opt.address.c_str(), opt.port,
                     std::strerror(errno));
        ::close(fd);
        return -1;
    }
    if (::listen(fd, 16) < 0)
    {
        std::fprintf(stderr, "listen: %s\n", std::strerror(errno));
        ::close(fd);
        return -1;
    }
    socklen_t len = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) < 0)
        bound = sa;
    return fd;
}

struct Client
{
    int fd;
    std::string peer;
};

void DropClient(std::vector<Client>& clients, size_t index, const char* how = "connection closed from %s")
{
    Report(how, clients[index].peer);
    ::close(clients[index].fd);
    clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(index));
}

} // namespace

int main(int argc, char** argv)
{
    const char* prog = argc > 0 ? argv[0] : "veldo240-sim";
    Options opt;
    std::string problem = ParseArgs(argc, argv, opt);
    if (!problem.empty())
    {
        std::fprintf(stderr, "%s: %s\n\n", prog, problem.c_str());
        PrintUsage(stderr, prog);
        return 2;
    }
    if (opt.help)
    {
        PrintUsage(stdout, prog);
        return 0;
    }

    // A peer that resets while we read must not kill the process.
    std::signal(SIGPIPE, SIG_IGN);

    if (::pipe2(g_wakePipe, O_CLOEXEC | O_NONBLOCK) < 0)
    {
        std::fprintf(stderr, "pipe: %s\n", std::strerror(errno));
        return 1;
    }
    struct sigaction act;
    std::memset(&act, 0, sizeof act);
    act.sa_handler = OnStopSignal;
    sigemptyset(&act.sa_mask);
    ::sigaction(SIGINT, &act, nullptr);
    ::sigaction(SIGTERM, &act, nullptr);
    act.sa_handler = OnDropSignal;
    ::sigaction(SIGUSR1, &act, nullptr);

    sockaddr_in bound;
    std::memset(&bound, 0, sizeof bound);
    int listener = OpenListener(opt, bound);
    if (listener < 0)
        return 1;
    Report("listening on %s", Endpoint(bound));

    std::vector<Client> clients;
    std::vector<pollfd> fds;
    int status = 0;
    // Set when the process runs out of descriptors: the listener then stays
    // readable, and polling it would spin until a client goes away.
    bool acceptPaused = false;

    while (!g_stopSignal)
    {
        fds.clear();
        fds.push_back({g_wakePipe[0], POLLIN, 0});
        fds.push_back({listener, static_cast<short>(acceptPaused ? 0 : POLLIN), 0});
        for (const Client& c : clients)
            fds.push_back({c.fd, POLLIN, 0});

        int n = ::poll(fds.data(), fds.size(), -1);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            std::fprintf(stderr, "poll: %s\n", std::strerror(errno));
            status = 1;
            break;
        }
        if (fds[0].revents)
        {
            char drain[64];
            while (::read(g_wakePipe[0], drain, sizeof drain) > 0)
            {
            }
            if (g_stopSignal)
                break;
            if (g_dropRequested)
            {
                g_dropRequested = 0;
                while (!clients.empty())
                    DropClient(clients, clients.size() - 1, "connection dropped from %s");
                acceptPaused = false;
                continue; // the descriptors polled are stale now
            }
        }

        // Clients first, from the back, so that erasing one does not shift
        // the entries still to be looked at.
        for (size_t i = clients.size(); i-- > 0;)
        {
            short ev = fds[i + 2].revents;
            if (!ev)
                continue;
            char scratch[4096];
            ssize_t got = ::recv(clients[i].fd, scratch, sizeof scratch, 0);
            if (got > 0)
                continue; // data is not part of the exchange; drop it
            if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
                continue;
            DropClient(clients, i);
            acceptPaused = false;
        }

        if (fds[1].revents & POLLIN)
        {
            sockaddr_in peer;
            socklen_t len = sizeof peer;
            int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
            if (fd >= 0)
            {
                clients.push_back({fd, Endpoint(peer)});
                Report("connection opened from %s", clients.back().peer);
            }
            else if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED)
            {
                // Out of descriptors or memory: keep serving the connections
                // we have and take new ones once one of them has gone.
                std::fprintf(stderr, "accept: %s\n", std::strerror(errno));
                acceptPaused = !clients.empty();
            }
        }
    }

    while (!clients.empty())
        DropClient(clients, clients.size() - 1);
    ::close(listener);

    if (g_stopSignal)
        Report("stopping on %s", std::string(g_stopSignal == SIGINT ? "SIGINT" : "SIGTERM"));
    return status;
}
