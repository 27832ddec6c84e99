// kyv_bench first-screen DIR MARKER PROGRAM ARGS...: starts PROGRAM in DIR on a pseudo
// terminal of 40 rows and 120 columns, and times how long it takes until its output holds
// MARKER (a text of its first screen); then sends Ctrl-C and reaps it. It prints
// seconds=-1 when the marker never shows within the time limit.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench.hpp"

namespace {

constexpr int KYV_SCREEN_ROWS = 40;
constexpr int KYV_SCREEN_COLS = 120;
constexpr double KYV_SCREEN_LIMIT_S = 10.0;
constexpr double KYV_SCREEN_QUIT_S = 3.0;
constexpr int KYV_SCREEN_POLL_MS = 20;
constexpr size_t KYV_SCREEN_CHUNK = 4096;

// Reads what the terminal has until deadline or until want shows in seen; true when it did.
bool kyv_screen_read_until(int fd, std::string& seen, const std::string& want, double deadline)
{
    char buf[KYV_SCREEN_CHUNK];
    while (kyv_bench_now() < deadline) {
        if (!want.empty() && seen.find(want) != std::string::npos)
            return true;
        struct pollfd p = {fd, POLLIN, 0};
        if (::poll(&p, 1, KYV_SCREEN_POLL_MS) <= 0)
            continue;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0)
            seen.append(buf, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            return !want.empty() && seen.find(want) != std::string::npos;
    }
    return !want.empty() && seen.find(want) != std::string::npos;
}

int kyv_bench_first_screen(const std::vector<std::string>& args)
{
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: kyv_bench first-screen DIR MARKER PROGRAM ARGS...\n");
        return 2;
    }
    std::vector<std::string> argv_strings(args.begin() + 2, args.end());
    std::vector<char*> argv;
    for (std::string& s : argv_strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    struct winsize size = {};
    size.ws_row = KYV_SCREEN_ROWS;
    size.ws_col = KYV_SCREEN_COLS;
    int master = -1;
    const double start = kyv_bench_now();
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) {
        std::perror("forkpty");
        return 1;
    }
    if (pid == 0) {
        ::setenv("TERM", "xterm-256color", 1);
        if (::chdir(args[0].c_str()) != 0)
            ::_exit(127);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    std::string seen;
    const bool shown = kyv_screen_read_until(master, seen, args[1], start + KYV_SCREEN_LIMIT_S);
    const double seconds = kyv_bench_now() - start;
    const char quit = 3;   // Ctrl-C
    if (::write(master, &quit, 1) != 1)
        ::kill(pid, SIGTERM);
    kyv_screen_read_until(master, seen, "", kyv_bench_now() + 0.05);
    const double give_up = kyv_bench_now() + KYV_SCREEN_QUIT_S;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (kyv_bench_now() > give_up) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        kyv_screen_read_until(master, seen, "", kyv_bench_now() + 0.02);
    }
    ::close(master);
    if (!shown)
        std::fprintf(stderr, "first-screen: no marker in %zu bytes\n", seen.size());
    if (std::getenv("KYV_BENCH_SCREEN_DUMP"))
        std::fwrite(seen.data(), 1, seen.size(), stderr);
    std::printf("seconds=%.4f\n", shown ? seconds : -1.0);
    return 0;
}

KyvBenchCommand kyv_first_screen_command("first-screen", "DIR MARKER PROGRAM ARGS...",
                                         kyv_bench_first_screen);

}  // namespace
