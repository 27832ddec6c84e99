#include "ui/screen.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sys/process.hpp"
#include "sys/terminal.hpp"
#include "ui/curses.hpp"

// setupterm; its capability macros (lines, columns, ...) are no names of this file.
#include <term.h>

constexpr int KYV_KEY_TIMEOUT_MS = 100;
constexpr int KYV_ESCAPE_DELAY_MS = 25;
constexpr int KYV_RESET_BYTES_MAX = 256;
constexpr short KYV_DEFAULT_COLOR = -1;

namespace {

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
// Capabilities that take the full screen back after a stop: alternate screen, keypad
// transmit, cursor hidden.
constexpr const char* kyv_resume_capabilities[] = {"smcup", "smkx", "civis"};

// True while curses owns the terminal (between begin or resume and end or suspend).
bool curses_on = false;
// Colours in use: the terminal has them and NO_COLOR is unset or empty.
bool colors_on = false;
// The curses screen on the controlling terminal, and the stream it reads and writes.
SCREEN* terminal_screen = nullptr;
FILE* terminal_stream = nullptr;
// Outside programs that had ended when the screen was last painted whole.
unsigned programs_seen = 0;

// The input settings of the session, also used when it comes back after a command.
void kyv_screen_input_settings()
{
    raw();
    noecho();
    keypad(stdscr, TRUE);
    curs_set(0);
    wtimeout(stdscr, KYV_KEY_TIMEOUT_MS);
}

// The named capabilities of the terminal, one after another, cut to KYV_RESET_BYTES_MAX.
template <size_t N>
void kyv_collect_capabilities(const char* const (&names)[N], char* bytes)
{
    size_t used = 0;
    for (const char* name : names) {
        const char* value = tigetstr(name);
        if (value == nullptr || value == reinterpret_cast<const char*>(-1))
            continue;
        size_t length = std::strlen(value);
        if (used + length >= KYV_RESET_BYTES_MAX)
            continue;
        std::memcpy(bytes + used, value, length);
        used += length;
    }
    bytes[used] = '\0';
}

// Collects the terminal's reset strings for the signal handler, which cannot ask curses.
void kyv_screen_store_reset_bytes()
{
    char bytes[KYV_RESET_BYTES_MAX] = {};
    kyv_collect_capabilities(kyv_reset_capabilities, bytes);
    kyv_terminal_set_reset_bytes(bytes);
}

// True once after each stop and continue, with the whole screen to be painted again. A size
// change made while kyv was stopped went only to the shell in front: it is taken now as
// curses takes one (the sizes follow, KEY_RESIZE is the next key).
bool kyv_screen_take_continue()
{
    if (!kyv_terminal_take_repaint())
        return false;
    kyv_screen_repaint_all();
    struct winsize size;
    if (ioctl(kyv_terminal_fd(), TIOCGWINSZ, &size) == 0 && size.ws_row > 0 &&
        size.ws_col > 0 && (size.ws_row != LINES || size.ws_col != COLS))
        resizeterm(size.ws_row, size.ws_col);
    return true;
}

}  // namespace

bool kyv_screen_begin()
{
    int fd = kyv_terminal_fd();
    int own = fd >= 0 ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    if (own >= 0)
        terminal_stream = fdopen(own, "r+");
    if (!terminal_stream) {
        if (own >= 0)
            close(own);
        return false;
    }
    kyv_terminal_save();
    // The type is looked up first on its own: newterm would keep memory of a failed try.
    int lookup_error = 0;
    if (setupterm(nullptr, own, &lookup_error) != OK) {
        std::fclose(terminal_stream);
        terminal_stream = nullptr;
        return false;
    }
    del_curterm(cur_term);
    // newterm, not initscr: a terminal type curses does not know comes back here instead of
    // ending the process.
    terminal_screen = newterm(nullptr, terminal_stream, terminal_stream);
    if (!terminal_screen) {
        std::fclose(terminal_stream);
        terminal_stream = nullptr;
        return false;
    }
    set_term(terminal_screen);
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
    char resume[KYV_RESET_BYTES_MAX] = {};
    kyv_collect_capabilities(kyv_resume_capabilities, resume);
    kyv_terminal_set_resume_bytes(resume);
    programs_seen = kyv_terminal_programs_ended();
    curses_on = true;
    kyv_terminal_set_curses_active(true);
    return true;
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

void kyv_screen_resume()
{
    if (curses_on || !terminal_screen)
        return;
    reset_prog_mode();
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
    int fd = kyv_terminal_fd();
    if (fd < 0)
        return;
    struct termios saved;
    bool tty = tcgetattr(fd, &saved) == 0;
    if (tty) {
        struct termios single = saved;
        single.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        single.c_cc[VMIN] = 1;
        single.c_cc[VTIME] = 0;
        tcsetattr(fd, TCSANOW, &single);
    }
    char key;
    while (read(fd, &key, 1) < 0 && errno == EINTR) {
    }
    if (tty) {
        tcflush(fd, TCIFLUSH);
        tcsetattr(fd, TCSANOW, &saved);
    }
}

void kyv_screen_repaint_all()
{
    clearok(curscr, TRUE);
}

void kyv_screen_repaint_if_needed()
{
    unsigned ended = kyv_terminal_programs_ended();
    bool stopped = kyv_screen_take_continue();
    if (ended != programs_seen || stopped) {
        programs_seen = ended;
        kyv_screen_repaint_all();
    }
}

namespace {

// A key of a CSI sequence (ESC [ parameters final) that the loop knows, or none.
int kyv_csi_key(const char* parameters, int final_byte)
{
    if (parameters[0] == '\0') {
        switch (final_byte) {
        case 'A': return KEY_UP;
        case 'B': return KEY_DOWN;
        case 'C': return KEY_RIGHT;
        case 'D': return KEY_LEFT;
        case 'H': return KEY_HOME;
        case 'F': return KEY_END;
        default: return KYV_KEY_NONE;
        }
    }
    if (final_byte != '~' || parameters[1] != '\0')
        return KYV_KEY_NONE;
    switch (parameters[0]) {
    case '1':
    case '7': return KEY_HOME;
    case '4':
    case '8': return KEY_END;
    case '5': return KEY_PPAGE;
    case '6': return KEY_NPAGE;
    default: return KYV_KEY_NONE;
    }
}

// Reads the rest of a CSI sequence: parameter and intermediate bytes up to the final byte.
int kyv_read_csi(WINDOW* window)
{
    constexpr size_t parameters_max = 16;
    constexpr int first_final = 0x40;
    constexpr int last_final = 0x7e;
    constexpr int first_inner = 0x20;
    char parameters[parameters_max + 1] = {};
    size_t used = 0;
    for (;;) {
        int byte = wgetch(window);
        if (byte >= first_final && byte <= last_final)
            return kyv_csi_key(parameters, byte);
        if (byte < first_inner || byte >= first_final)
            return KYV_KEY_NONE;  // cut short or malformed: dropped with what came before
        if (used < parameters_max)
            parameters[used++] = static_cast<char>(byte);
    }
}

// wgetch, except that on a window that waits without end (a dialog) the wait wakes every
// 100 ms: after kyv was stopped and continued the whole screen is painted again as curses
// last drew it, dialog and all, so a question never waits on a blank screen. ERR there only
// once no key can come any more.
int kyv_first_key(WINDOW* window)
{
    if (wgetdelay(window) >= 0 || kyv_terminal_fd() < 0)
        return wgetch(window);
    wtimeout(window, KYV_KEY_TIMEOUT_MS);
    int key = ERR;
    for (;;) {
        key = wgetch(window);
        if (kyv_terminal_gone(key == ERR) || key != ERR)
            break;
        if (kyv_screen_take_continue())
            wrefresh(window);
    }
    wtimeout(window, -1);
    return key;
}

}  // namespace

int kyv_read_key(WINDOW* window)
{
    int key = kyv_first_key(window);
    if (key != KYV_KEY_ESC)
        return key;
    // The bytes of a sequence come together: whatever follows the Esc at once belongs to it.
    int delay = wgetdelay(window);
    wtimeout(window, KYV_SEQUENCE_GAP_MS);
    int next = wgetch(window);
    int result = KYV_KEY_NONE;
    if (next == ERR || next == KYV_KEY_ESC) {
        // A lone Esc; a second Esc is a key of its own, read on the next call.
        if (next == KYV_KEY_ESC)
            ungetch(next);
        result = KYV_KEY_ESC;
    } else if (next == '[') {
        result = kyv_read_csi(window);
    } else if (next == 'O') {
        int final_byte = wgetch(window);
        result = final_byte == ERR ? KYV_KEY_NONE : kyv_csi_key("", final_byte);
    }
    // Anything else is Alt with a key: ignored.
    wtimeout(window, delay);
    return result;
}
