#include "ui/screen.hpp"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "sys/terminal.hpp"
#include "ui/curses.hpp"

constexpr int KYV_KEY_TIMEOUT_MS = 100;
constexpr int KYV_ESCAPE_DELAY_MS = 25;
constexpr int KYV_RESET_BYTES_MAX = 256;
constexpr short KYV_DEFAULT_COLOR = -1;

struct PairColors {
    short pair;
    short foreground;
    short background;
};

// Defined once at start, in pair order; the list and the status bar draw with them.
constexpr PairColors kyv_pair_table[] = {
    {PAIR_CURSOR, COLOR_WHITE, COLOR_CYAN},
    {PAIR_DIRECTORY, COLOR_BLUE, KYV_DEFAULT_COLOR},
    {PAIR_STATUS_BAR, COLOR_WHITE, COLOR_BLUE},
    {PAIR_MODIFIED, COLOR_GREEN, KYV_DEFAULT_COLOR},
    {PAIR_UNTRACKED, COLOR_RED, KYV_DEFAULT_COLOR},
    {PAIR_BOOKMARK, COLOR_MAGENTA, KYV_DEFAULT_COLOR},
    {PAIR_SELECTED, COLOR_YELLOW, COLOR_BLACK},
};

// Capabilities that undo what curses did: attributes off, keypad transmit off, cursor
// shown, alternate screen left.
constexpr const char* kyv_reset_capabilities[] = {"sgr0", "rmkx", "cnorm", "rmcup"};

// True while curses owns the terminal (between begin or resume and end or suspend).
static bool curses_on = false;
// Colours in use: the terminal has them and NO_COLOR is unset or empty.
static bool colors_on = false;

// The input settings of the session, also used when it comes back after a command.
static void kyv_screen_input_settings()
{
    raw();
    noecho();
    keypad(stdscr, TRUE);
    curs_set(0);
    wtimeout(stdscr, KYV_KEY_TIMEOUT_MS);
}

// Collects the terminal's reset strings for the signal handler, which cannot ask curses.
static void kyv_screen_store_reset_bytes()
{
    char bytes[KYV_RESET_BYTES_MAX] = {};
    size_t used = 0;
    for (const char* name : kyv_reset_capabilities) {
        const char* value = tigetstr(name);
        if (value == nullptr || value == reinterpret_cast<const char*>(-1))
            continue;
        size_t length = std::strlen(value);
        if (used + length >= sizeof bytes)
            continue;
        std::memcpy(bytes + used, value, length);
        used += length;
    }
    bytes[used] = '\0';
    kyv_terminal_set_reset_bytes(bytes);
}

void kyv_screen_begin()
{
    kyv_terminal_save();
    initscr();
    kyv_screen_input_settings();
    set_escdelay(KYV_ESCAPE_DELAY_MS);
    const char* no_color = std::getenv("NO_COLOR");
    colors_on = has_colors() && !(no_color && no_color[0] != '\0');
    if (colors_on) {
        start_color();
        use_default_colors();
        for (const PairColors& colors : kyv_pair_table)
            init_pair(colors.pair, colors.foreground, colors.background);
    }
    kyv_screen_store_reset_bytes();
    curses_on = true;
    kyv_terminal_set_curses_active(true);
}

bool kyv_screen_colors()
{
    return colors_on;
}

void kyv_screen_end()
{
    if (!curses_on)
        return;
    endwin();
    curses_on = false;
    kyv_terminal_set_curses_active(false);
}

void kyv_screen_suspend()
{
    kyv_screen_end();
}

// Takes the terminal back; the next update repaints the whole screen.
void kyv_screen_resume()
{
    if (curses_on)
        return;
    initscr();
    kyv_screen_input_settings();
    clearok(curscr, TRUE);
    curses_on = true;
    kyv_terminal_set_curses_active(true);
}

void kyv_screen_shell_mode()
{
    reset_shell_mode();
}

void kyv_wait_for_key()
{
    struct termios saved;
    bool tty = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (tty) {
        struct termios single = saved;
        single.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        single.c_cc[VMIN] = 1;
        single.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &single);
    }
    char key;
    while (read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
    }
    if (tty) {
        tcflush(STDIN_FILENO, TCIFLUSH);
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    }
}
