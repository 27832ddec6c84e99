// Owns the curses session: start with the input settings and colour pairs, end, and the
// suspension around a shell command; and the screen layout, the list and preview windows
// fitted to the terminal. Main thread only, no lock.
#pragma once

typedef struct _win_st WINDOW;

enum ColorPair {
    PAIR_CURSOR = 1,
    PAIR_DIRECTORY = 2,
    PAIR_STATUS_BAR = 3,
    PAIR_MODIFIED = 5,
    PAIR_UNTRACKED = 6,
    PAIR_BOOKMARK = 7,
    PAIR_SELECTED = 8,
};

// The terminal size and the windows of the list and the preview. Row 0 of the standard
// screen is the header, the last row the status bar; the windows share the rows between.
struct ScreenLayout {
    WINDOW* list_win = nullptr;
    WINDOW* preview_win = nullptr;
    int screen_rows = 0;
    int screen_cols = 0;
    int prev_rows = 0;
    int prev_cols = 0;
    bool resized = true;
    int list_height = 0;
    int list_width = 0;
    int preview_width = 0;
};

// Curses on the controlling terminal (newterm), raw, noecho, keypad, hidden cursor, 100 ms
// key time-out, short escape delay, colour pairs when colours are in use; saves the reset bytes for the signal
// handler. False when the terminal cannot be opened or its type is unknown.
bool kyv_screen_begin();
// True when rows are drawn in colour: the terminal has colours and NO_COLOR is unset or
// empty. Without colour the highlighted row is reverse video and directories bold.
bool kyv_screen_colors();
// endwin, once.
void kyv_screen_end();
// Leaves curses for a shell command, and takes the screen back afterwards.
void kyv_screen_suspend();
// Takes the terminal back; the next update repaints the whole screen (curses restores its own
// modes on that update).
void kyv_screen_resume();
// Back to the terminal mode from before curses (before the editor starts).
void kyv_screen_shell_mode();
// Waits for one key on the terminal while curses is suspended. On a terminal the line
// discipline is switched to single keys for the read (signals still work), and the rest of a
// multi-byte key is dropped so it does not reach the list afterwards. At end of input it
// returns at once.
void kyv_wait_for_key();
// The next frame paints the whole screen, not only what changed (Ctrl-L).
void kyv_screen_repaint_all();
// Asks for a whole repaint when an outside program has ended or kyv was stopped and
// continued since the last frame: what they wrote on the terminal is painted over.
void kyv_screen_repaint_if_needed();

constexpr int KYV_KEY_ESC = 27;
// A key that does nothing: an escape sequence the loop has no use for, or Alt with a key.
constexpr int KYV_KEY_NONE = 0x7fff;
// Bytes of one escape sequence arrive together; a gap of this long ends it.
constexpr int KYV_SEQUENCE_GAP_MS = 20;
// One key from window as wgetch gives it, except that an Esc followed at once by more bytes
// is a sequence, read to its end: the arrow, Home, End and page keys in their usual forms
// come back as those curses keys, any other sequence and Alt with a key as KYV_KEY_NONE.
// Only a lone Esc comes back as KYV_KEY_ESC. On a window that waits without end (a dialog)
// the whole screen is painted again when kyv was stopped and continued during the wait.
int kyv_read_key(WINDOW* window);
