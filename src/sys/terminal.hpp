// Owns the terminal's saved modes and the precomputed reset bytes, written once by the main
// thread before curses starts; read by the signal handler on any thread (no lock: the data
// is fixed before the handler can need it, and only async-signal-safe calls touch it).
#pragma once

// Saves the terminal modes of standard input; call before curses starts.
void kyv_terminal_save();
// Stores the bytes that leave the alternate screen, reset attributes and show the cursor.
void kyv_terminal_set_reset_bytes(const char* bytes);
// Tells the handler whether curses owns the screen (the reset bytes are written only then).
void kyv_terminal_set_curses_active(bool active);
// Puts the terminal back as it was saved; async-signal-safe.
void kyv_terminal_restore();
// Handler of SIGINT, SIGTERM and SIGHUP: end the children, restore the terminal, exit 0.
void kyv_cleanup_terminal(int sig);
// Installs kyv_cleanup_terminal for SIGINT, SIGTERM and SIGHUP and ignores SIGPIPE.
void kyv_install_signal_handlers();
