// Owns the curses session: start with the input settings and colour pairs, end, and the
// suspension around a shell command. Main thread only.
#pragma once

enum ColorPair {
    PAIR_CURSOR = 1,
    PAIR_DIRECTORY = 2,
    PAIR_STATUS_BAR = 3,
    PAIR_MODIFIED = 5,
    PAIR_UNTRACKED = 6,
    PAIR_BOOKMARK = 7,
    PAIR_SELECTED = 8,
};

// initscr, raw, noecho, keypad, hidden cursor, 100 ms key time-out, short escape delay,
// colour pairs; saves the reset bytes for the signal handler first.
void kyv_screen_begin();
// endwin, once.
void kyv_screen_end();
// Leaves curses for a shell command, and takes the screen back afterwards.
void kyv_screen_suspend();
void kyv_screen_resume();
// Back to the terminal mode from before curses (before the editor starts).
void kyv_screen_shell_mode();
