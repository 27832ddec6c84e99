#include "sys/terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <exception>

#include "sys/fd.hpp"
#include "sys/process.hpp"

constexpr size_t KYV_TERMINAL_BYTES_MAX = 256;

namespace {

// Fixed before the handlers can need them; the handlers only read.
int terminal_fd = -1;
struct termios saved_modes;
bool modes_saved = false;
struct termios program_modes;
bool program_modes_saved = false;
char reset_bytes[KYV_TERMINAL_BYTES_MAX];
size_t reset_length = 0;
char resume_bytes[KYV_TERMINAL_BYTES_MAX];
size_t resume_length = 0;
std::atomic<bool> curses_active{false};
std::atomic<bool> repaint_wanted{false};
// SIGTSTP was not ignored when kyv started: the shell does job control.
bool job_control = false;
// Ends with ERR while the terminal says a key is there: a read that gave end of input.
int empty_reads = 0;
std::terminate_handler previous_terminate = nullptr;
static_assert(std::atomic<bool>::is_always_lock_free, "the handlers read it");

// Signals that end kyv with status 0 once the terminal is restored.
constexpr int kyv_quit_signals[] = {SIGINT, SIGTERM, SIGHUP};
// Other signals whose default action ends the process: restored, then that default.
constexpr int kyv_ending_signals[] = {SIGQUIT, SIGUSR1, SIGUSR2,   SIGALRM, SIGVTALRM,
                                      SIGPROF, SIGXCPU, SIGXFSZ,   SIGIO,   SIGPWR,
                                      SIGSYS,  SIGTRAP, SIGSTKFLT};
// Faults of the program itself; one raised by the processor may go on to a handler that was
// there before kyv (a sanitizer's report).
constexpr int kyv_crash_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction previous_crash_actions[sizeof kyv_crash_signals / sizeof(int)];

// Keeps a copy of bytes in buffer (cut to its size).
void kyv_keep_bytes(char* buffer, size_t& length, const char* bytes)
{
    size_t n = std::strlen(bytes);
    if (n > KYV_TERMINAL_BYTES_MAX)
        n = KYV_TERMINAL_BYTES_MAX;
    std::memcpy(buffer, bytes, n);
    length = n;
}

// Position of sig among the crash signals, or -1.
int kyv_crash_slot(int sig)
{
    for (size_t i = 0; i < sizeof kyv_crash_signals / sizeof(int); i++) {
        if (kyv_crash_signals[i] == sig)
            return static_cast<int>(i);
    }
    return -1;
}

// Restores the terminal, then lets the signal end the process as it would have without
// kyv: a shell sees the signal, and a core file can still be written.
void kyv_ending_handler(int sig, siginfo_t* info, void* context)
{
    (void)context;
    kyv_end_children();
    kyv_terminal_restore();
    int slot = kyv_crash_slot(sig);
    bool fault = slot >= 0 && info != nullptr && info->si_code > 0 && sig != SIGABRT;
    if (fault) {
        // Put back what was there before; returning runs the faulting instruction again,
        // which then meets that action (the default, or a sanitizer's report) with its own
        // details.
        sigaction(sig, &previous_crash_actions[slot], nullptr);
        return;
    }
    struct sigaction fallback;
    std::memset(&fallback, 0, sizeof fallback);
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(sig, &fallback, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);
    _exit(128 + sig);
}

// Handler of a SIGTSTP from outside.
void kyv_stop_handler(int sig)
{
    (void)sig;
    kyv_terminal_stop();
}

// A continue after a stop kyv did not see (SIGSTOP): the screen may have been written.
void kyv_continue_handler(int sig)
{
    (void)sig;
    repaint_wanted.store(true);
}

// Restores the terminal before the default handler reports and aborts.
[[noreturn]] void kyv_terminate()
{
    kyv_terminal_restore();
    if (previous_terminate)
        previous_terminate();
    std::abort();
}

// The handled signals, blocked while any of them is handled so the restore runs once.
void kyv_fill_handled(sigset_t* set)
{
    sigemptyset(set);
    for (int sig : kyv_quit_signals)
        sigaddset(set, sig);
    for (int sig : kyv_ending_signals)
        sigaddset(set, sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++)
        sigaddset(set, sig);
    sigaddset(set, SIGTSTP);
    sigaddset(set, SIGABRT);
}

}  // namespace

int kyv_terminal_open()
{
    if (terminal_fd < 0)
        terminal_fd = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    return terminal_fd;
}

int kyv_terminal_fd()
{
    return terminal_fd;
}

void kyv_terminal_save()
{
    modes_saved = terminal_fd >= 0 && tcgetattr(terminal_fd, &saved_modes) == 0;
}

void kyv_terminal_set_reset_bytes(const char* bytes)
{
    kyv_keep_bytes(reset_bytes, reset_length, bytes);
}

void kyv_terminal_set_resume_bytes(const char* bytes)
{
    kyv_keep_bytes(resume_bytes, resume_length, bytes);
    program_modes_saved = terminal_fd >= 0 && tcgetattr(terminal_fd, &program_modes) == 0;
}

void kyv_terminal_set_curses_active(bool active)
{
    curses_active.store(active);
}

void kyv_terminal_write(const char* bytes, size_t length)
{
    kyv_write_all(terminal_fd >= 0 ? terminal_fd : STDOUT_FILENO, bytes, length);
}

// Only async-signal-safe calls: write(2) and tcsetattr(3).
void kyv_terminal_restore()
{
    int saved_errno = errno;
    if (curses_active.load())
        kyv_terminal_write(reset_bytes, reset_length);
    if (modes_saved)
        tcsetattr(terminal_fd, TCSANOW, &saved_modes);
    errno = saved_errno;
}

void kyv_cleanup_terminal(int sig)
{
    (void)sig;
    // The editor, a user command or a git query would outlive kyv otherwise.
    kyv_end_children();
    kyv_terminal_restore();
    _exit(0);
}

void kyv_terminal_stop()
{
    if (!job_control)
        return;
    int saved_errno = errno;
    bool active = curses_active.load();
    if (active)
        kyv_terminal_restore();
    struct sigaction stop_default, ours;
    std::memset(&stop_default, 0, sizeof stop_default);
    stop_default.sa_handler = SIG_DFL;
    sigemptyset(&stop_default.sa_mask);
    sigaction(SIGTSTP, &stop_default, &ours);
    sigset_t only, before;
    sigemptyset(&only);
    sigaddset(&only, SIGTSTP);
    pthread_sigmask(SIG_UNBLOCK, &only, &before);
    // The whole process stops here, and goes on from here on SIGCONT. Sent to this thread,
    // which takes it before raise returns: sent to the process it might reach another
    // thread only after our handler is back, which would restore the terminal again while
    // this one writes the resume bytes, and kyv would stop on the full screen.
    raise(SIGTSTP);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    sigaction(SIGTSTP, &ours, nullptr);
    if (active && curses_active.load()) {
        if (program_modes_saved)
            tcsetattr(terminal_fd, TCSANOW, &program_modes);
        kyv_terminal_write(resume_bytes, resume_length);
    }
    repaint_wanted.store(true);
    errno = saved_errno;
}

bool kyv_terminal_take_repaint()
{
    return repaint_wanted.exchange(false);
}

bool kyv_terminal_gone(bool read_failed)
{
    if (!read_failed) {
        empty_reads = 0;
        return false;
    }
    if (terminal_fd < 0)
        return false;
    struct pollfd check = {terminal_fd, POLLIN, 0};
    if (poll(&check, 1, 0) < 0)
        return false;
    if ((check.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
        return true;
    // A key read that found nothing while the terminal reports input: end of input. Two in
    // a row, so a key that came just after the wait ended is not taken for it.
    if ((check.revents & POLLIN) != 0)
        return ++empty_reads >= 2;
    empty_reads = 0;
    return false;
}

void kyv_install_signal_handlers()
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    kyv_fill_handled(&action.sa_mask);

    action.sa_handler = kyv_cleanup_terminal;
    for (int sig : kyv_quit_signals)
        sigaction(sig, &action, nullptr);

    action.sa_handler = nullptr;
    action.sa_sigaction = kyv_ending_handler;
    action.sa_flags = SA_SIGINFO;
    for (int sig : kyv_ending_signals)
        sigaction(sig, &action, nullptr);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++)
        sigaction(sig, &action, nullptr);
    for (size_t i = 0; i < sizeof kyv_crash_signals / sizeof(int); i++)
        sigaction(kyv_crash_signals[i], &action, &previous_crash_actions[i]);

    struct sigaction current;
    job_control = sigaction(SIGTSTP, nullptr, &current) == 0 && current.sa_handler != SIG_IGN;
    action.sa_sigaction = nullptr;
    action.sa_flags = SA_RESTART;
    if (job_control) {
        action.sa_handler = kyv_stop_handler;
        sigaction(SIGTSTP, &action, nullptr);
    }
    action.sa_handler = kyv_continue_handler;
    sigaction(SIGCONT, &action, nullptr);

    // A clipboard program that exits before reading everything must not end kyv;
    // children get the default back when they start.
    signal(SIGPIPE, SIG_IGN);
    previous_terminate = std::set_terminate(kyv_terminate);
}
