// Owns the controlling terminal's descriptor, its saved modes and the precomputed bytes that
// leave and re-enter the full screen, written by the main thread before and while curses
// starts; read by the signal handlers on any thread (no lock: each is fixed before the
// handler can need it, and only async-signal-safe calls touch it). Also owns the handlers of
// every signal whose default action ends or stops the process.
#pragma once

#include <cstddef>

// Opens the controlling terminal (/dev/tty) read-write; its descriptor, or -1 (errno set).
// Keys are read from it and the screen drawn on it whatever standard input and output are.
int kyv_terminal_open();
// The descriptor kyv_terminal_open gave, or -1.
int kyv_terminal_fd();
// write(2) of all of bytes to the terminal (standard output when none is open);
// async-signal-safe.
void kyv_terminal_write(const char* bytes, size_t length);
// Saves the terminal's modes; call before curses starts.
void kyv_terminal_save();
// Stores the bytes that leave the alternate screen, reset attributes and show the cursor.
void kyv_terminal_set_reset_bytes(const char* bytes);
// Stores the bytes that take the full screen back after a stop (alternate screen, keypad
// mode, hidden cursor) and saves the terminal's modes as curses set them.
void kyv_terminal_set_resume_bytes(const char* bytes);
// Tells the handlers whether curses owns the screen (the reset bytes are written only then).
void kyv_terminal_set_curses_active(bool active);
// Puts the terminal back as it was saved; async-signal-safe.
void kyv_terminal_restore();
// Handler of SIGINT, SIGTERM and SIGHUP: end the children, restore the terminal, exit 0.
[[noreturn]] void kyv_cleanup_terminal(int sig);
// Installs the handlers: status 0 for SIGINT, SIGTERM and SIGHUP; for every other signal
// whose default ends the process, the restore and then that default; the stop and continue
// of job control; std::terminate restores too. SIGPIPE is ignored.
void kyv_install_signal_handlers();
// Suspends kyv as SIGTSTP does: restores the terminal, stops the process, and on SIGCONT
// takes the full screen back and asks for a whole repaint. Nothing when kyv was started
// with SIGTSTP ignored (no job control). Async-signal-safe.
void kyv_terminal_stop();
// True once since the last call when the whole screen must be painted again (a stop and
// continue happened).
bool kyv_terminal_take_repaint();
// Called after every key read, read_failed when it gave no key: true when the terminal has
// hung up or reads give end of input (so no key can come).
bool kyv_terminal_gone(bool read_failed);
