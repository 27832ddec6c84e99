#include "sys/terminal.hpp"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "sys/process.hpp"

// Fixed before the handler can need it; the handler only reads.
static struct termios saved_modes;
static int saved_fd = -1;
static char reset_bytes[256];
static size_t reset_length = 0;
static std::atomic<bool> curses_active{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the handler reads it");

// Saves the modes of the terminal on standard input (or output) before curses changes them.
void kyv_terminal_save()
{
    for (int fd : {STDIN_FILENO, STDOUT_FILENO}) {
        if (tcgetattr(fd, &saved_modes) == 0) {
            saved_fd = fd;
            return;
        }
    }
}

// Keeps a copy of the bytes that undo what curses did to the screen (cut to the buffer).
void kyv_terminal_set_reset_bytes(const char* bytes)
{
    size_t length = std::strlen(bytes);
    if (length > sizeof reset_bytes)
        length = sizeof reset_bytes;
    std::memcpy(reset_bytes, bytes, length);
    reset_length = length;
}

void kyv_terminal_set_curses_active(bool active)
{
    curses_active.store(active);
}

// Only async-signal-safe calls: write(2) and tcsetattr(3).
void kyv_terminal_restore()
{
    if (curses_active.load() && reset_length > 0) {
        size_t done = 0;
        while (done < reset_length) {
            ssize_t n = write(STDOUT_FILENO, reset_bytes + done, reset_length - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
    }
    if (saved_fd >= 0)
        tcsetattr(saved_fd, TCSANOW, &saved_modes);
}

void kyv_cleanup_terminal(int sig)
{
    (void)sig;
    // The editor, a user command or a git query would outlive kyv otherwise.
    kyv_end_children();
    kyv_terminal_restore();
    _exit(0);
}

void kyv_install_signal_handlers()
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = kyv_cleanup_terminal;
    sigemptyset(&action.sa_mask);
    // Block the other two while one is handled, so the restore runs once.
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    sigaddset(&action.sa_mask, SIGHUP);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    // A clipboard program that exits before reading everything must not end kyv;
    // children get the default back when they start.
    signal(SIGPIPE, SIG_IGN);
}
