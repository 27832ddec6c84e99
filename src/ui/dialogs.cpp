#include "ui/dialogs.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <string>

#include "ui/curses.hpp"
#include "ui/screen.hpp"
#include "ui/text.hpp"

constexpr int KYV_DIALOG_HEIGHT = 3;
constexpr int KYV_HELP_LAST_ROW = 20;
constexpr int KYV_HELP_HEIGHT = KYV_HELP_LAST_ROW + 2;
constexpr int KYV_HELP_TITLE_COLUMN = 22;
constexpr int KYV_HELP_FIRST_ROW = 3;
constexpr int KYV_TEXT_ROW = 1;
constexpr int KYV_TEXT_COLUMN = 2;
// The confirmation adds the two border columns, the margin, " (y/n)" and nothing more.
constexpr int KYV_CONFIRM_EXTRA = 8;
constexpr int KYV_PROMPT_WIDTH = 60;
// The dialogs keep at least this many columns free, and give up one more than that.
constexpr int KYV_SCREEN_MARGIN = 3;
constexpr int KYV_PROMPT_INPUT_COLUMN = 11;
constexpr int KYV_KEY_ESCAPE = 27;

constexpr const char* kyv_help_lines[] = {
    "Up/Down      : Navigate",
    "Enter        : Open file/directory",
    "Ctrl-X       : Copy path to clipboard",
    "Ctrl-Y       : Yank (copy) file contents",
    "Ctrl-B       : Backup file with timestamp",
    "Ctrl-D       : Delete selected item(s)",
    "Ctrl-P       : Toggle preview panel",
    "Ctrl-R       : Search history",
    "Ctrl-S       : Toggle bookmark",
    "Ctrl-F       : Show bookmarks only",
    "Ctrl-Space   : Multi-select",
    "Ctrl-E       : Toggle regex search",
    "Ctrl-V       : Change sort mode",
    "Ctrl-U       : Go to parent directory",
    "Ctrl-K       : Run command on file",
    ":ext         : Filter by extension (e.g. :py)",
    "Ctrl-C/Esc   : Quit",
    "?            : Toggle this help",
};

int kyv_confirmation_width(int message_len, int screen_cols)
{
    int width = message_len + KYV_CONFIRM_EXTRA;
    if (width >= screen_cols - KYV_SCREEN_MARGIN)
        width = screen_cols - KYV_SCREEN_MARGIN - 1;
    return width;
}

int kyv_prompt_width(int screen_cols)
{
    int width = KYV_PROMPT_WIDTH;
    if (width >= screen_cols - KYV_SCREEN_MARGIN)
        width = screen_cols - KYV_SCREEN_MARGIN - 1;
    return width;
}

namespace {

// A bordered window centred on the screen, or none when its top row or left column would
// be off the screen. A window one row or column larger than the screen starts at 0 and
// is shown cut at the bottom or right edge (curses draws only what is on the screen).
WINDOW* kyv_open_dialog(int height, int width, int screen_rows, int screen_cols)
{
    if (height < 1 || width < 1)
        return nullptr;
    int top = (screen_rows - height) / 2;
    int left = (screen_cols - width) / 2;
    if (top < 0 || left < 0)
        return nullptr;
    WINDOW* window = newwin(height, width, top, left);
    if (window)
        box(window, 0, 0);
    return window;
}

}  // namespace

void kyv_draw_help_window(int screen_rows, int screen_cols)
{
    WINDOW* window = kyv_open_dialog(KYV_HELP_HEIGHT, KYV_HELP_WIDTH, screen_rows, screen_cols);
    if (!window)
        return;
    wattron(window, A_BOLD);
    mvwaddstr(window, KYV_TEXT_ROW, KYV_HELP_TITLE_COLUMN, "Shortcuts");
    wattroff(window, A_BOLD);
    int row = KYV_HELP_FIRST_ROW;
    for (const char* line : kyv_help_lines)
        mvwaddstr(window, row++, KYV_TEXT_COLUMN, line);
    wrefresh(window);
    kyv_read_key(window);
    delwin(window);
}

bool kyv_show_confirmation(int screen_rows, int screen_cols, const char* message)
{
    int length = static_cast<int>(std::min(std::strlen(message), static_cast<size_t>(screen_cols)));
    int width = kyv_confirmation_width(length, screen_cols);
    WINDOW* window = kyv_open_dialog(KYV_DIALOG_HEIGHT, width, screen_rows, screen_cols);
    if (!window)
        return false;
    size_t room = static_cast<size_t>(std::max(0, width - KYV_CONFIRM_EXTRA));
    size_t shown = kyv_utf8_clip(message, std::strlen(message), room);
    // What a name holds that the terminal would not show as one cell per character (a
    // control byte such as a line feed, a byte that is no character of the locale, a mark
    // that hides a character or turns the rest of the question around) is shown as "?", and
    // the text is kept to the dialog's row: the question stays inside its frame and its
    // "(y/n)" stays in sight.
    std::string text;
    std::mbstate_t state{};
    for (size_t at = 0; at < shown;) {
        wchar_t wc = 0;
        size_t step = std::mbrtowc(&wc, message + at, shown - at, &state);
        if (step == static_cast<size_t>(-1) || step == static_cast<size_t>(-2) || step == 0) {
            state = std::mbstate_t{};
            text += '?';
            at++;
            continue;
        }
        if (std::iswprint(static_cast<wint_t>(wc)) && !kyv_reorders_or_hides(wc))
            text.append(message + at, step);
        else
            text += '?';
        at += step;
    }
    text += " (y/n)";
    WINDOW* line = derwin(window, 1, std::max(1, width - KYV_TEXT_COLUMN), KYV_TEXT_ROW,
                          KYV_TEXT_COLUMN);
    if (line) {
        waddstr(line, text.c_str());
        wsyncup(line);
        delwin(line);
    }
    wrefresh(window);
    bool answer = false;
    for (;;) {
        int key = kyv_read_key(window);
        if (key == 'y' || key == 'Y') {
            answer = true;
            break;
        }
        // A read that fails (the terminal went away) answers no as well.
        if (key == 'n' || key == 'N' || key == KYV_KEY_ESCAPE || key == ERR)
            break;
    }
    delwin(window);
    return answer;
}

char* kyv_prompt_for_command(int screen_rows, int screen_cols)
{
    int width = kyv_prompt_width(screen_cols);
    WINDOW* window = kyv_open_dialog(KYV_DIALOG_HEIGHT, width, screen_rows, screen_cols);
    if (!window)
        return nullptr;
    mvwaddstr(window, KYV_TEXT_ROW, KYV_TEXT_COLUMN, "Command: ");
    wrefresh(window);
    echo();
    char* command = static_cast<char*>(std::malloc(KYV_COMMAND_MAX + 1));
    if (!command) {
        noecho();
        delwin(window);
        return nullptr;
    }
    command[0] = '\0';
    // The line is read in a one-row field after the label, inside the border, which
    // scrolls when the text reaches its end: the whole 255 bytes can be typed and the echo
    // never runs over the border. A window with no room for the field reads nothing.
    int field_width = width - KYV_PROMPT_INPUT_COLUMN - 1;
    WINDOW* field = field_width > 0
                        ? derwin(window, 1, field_width, KYV_TEXT_ROW, KYV_PROMPT_INPUT_COLUMN)
                        : nullptr;
    if (field) {
        scrollok(field, TRUE);
        wmove(field, 0, 0);
        wgetnstr(field, command, KYV_COMMAND_MAX);
        delwin(field);
    }
    command[KYV_COMMAND_MAX] = '\0';
    noecho();
    delwin(window);
    if (command[0] == '\0') {
        std::free(command);
        return nullptr;
    }
    return command;
}
