#include "interface/interface_loop.hpp"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "actions/backup_delete.hpp"
#include "actions/clipboard.hpp"
#include "actions/marks.hpp"
#include "actions/open_navigate.hpp"
#include "actions/run_command.hpp"
#include "index/file_index.hpp"
#include "index/index_sort.hpp"
#include "index/indexing.hpp"
#include "query/match_list.hpp"
#include "state/bookmarks.hpp"
#include "state/history.hpp"
#include "sys/fatal.hpp"
#include "sys/terminal.hpp"
#include "ui/curses.hpp"
#include "ui/dialogs.hpp"
#include "ui/list_view.hpp"
#include "ui/preview.hpp"
#include "ui/screen.hpp"
#include "ui/text.hpp"

// Key codes of the key table that have no curses name.
enum KeyCode {
    KYV_KEY_CTRL_SPACE = 0,
    KYV_KEY_CTRL_B = 2,
    KYV_KEY_CTRL_C = 3,
    KYV_KEY_CTRL_D = 4,
    KYV_KEY_CTRL_E = 5,
    KYV_KEY_CTRL_F = 6,
    KYV_KEY_ENTER_LF = 10,
    KYV_KEY_CTRL_K = 11,
    KYV_KEY_CTRL_L = 12,
    KYV_KEY_CTRL_P = 16,
    KYV_KEY_CTRL_R = 18,
    KYV_KEY_CTRL_S = 19,
    KYV_KEY_CTRL_U = 21,
    KYV_KEY_CTRL_V = 22,
    KYV_KEY_CTRL_X = 24,
    KYV_KEY_CTRL_Y = 25,
    KYV_KEY_CTRL_Z = 26,
    KYV_KEY_ESCAPE = 27,
    KYV_KEY_HELP = '?',
    KYV_KEY_DELETE_BYTE = 127,
};

constexpr int KYV_FIRST_PRINTABLE = 32;
constexpr int KYV_LAST_PRINTABLE = 126;

namespace {

// Deletes a window that exists and forgets it.
void kyv_drop_window(WINDOW*& window)
{
    if (window) {
        delwin(window);
        window = nullptr;
    }
}

// Fits the list and preview windows to the terminal. Sizes too small for a window leave
// it none, so nothing is ever drawn outside the screen.
void kyv_layout(InterfaceState& st)
{
    st.screen.screen_rows = getmaxy(stdscr);
    st.screen.screen_cols = getmaxx(stdscr);
    bool first = st.screen.prev_rows == 0 && st.screen.prev_cols == 0;
    st.screen.resized = first || st.screen.screen_rows != st.screen.prev_rows || st.screen.screen_cols != st.screen.prev_cols;
    if (st.screen.resized) {
        kyv_drop_window(st.screen.list_win);
        kyv_drop_window(st.screen.preview_win);
        wclear(stdscr);
        st.screen.prev_rows = st.screen.screen_rows;
        st.screen.prev_cols = st.screen.screen_cols;
    }
    st.screen.list_height = st.screen.screen_rows - 2;
    st.screen.list_width = show_preview ? st.screen.screen_cols / 2 : st.screen.screen_cols;
    st.screen.preview_width = show_preview ? st.screen.screen_cols - st.screen.list_width : 0;

    if (st.screen.list_height < 1 || st.screen.list_width < 1) {
        kyv_drop_window(st.screen.list_win);
    } else if (!st.screen.list_win) {
        st.screen.list_win = newwin(st.screen.list_height, st.screen.list_width, 1, 0);
    } else {
        wresize(st.screen.list_win, st.screen.list_height, st.screen.list_width);
    }

    if (!show_preview || st.screen.list_height < 1 || st.screen.preview_width < 1) {
        kyv_drop_window(st.screen.preview_win);
    } else if (!st.screen.preview_win) {
        st.screen.preview_win = newwin(st.screen.list_height, st.screen.preview_width, 1, st.screen.list_width);
    } else {
        wresize(st.screen.preview_win, st.screen.list_height, st.screen.preview_width);
        mvwin(st.screen.preview_win, 1, st.screen.list_width);
    }
    kyv_keep_cursor_visible(st);
}

}  // namespace

bool kyv_edit_search_line(char* query, int key)
{
    size_t length = std::strlen(query);
    if (key == KYV_KEY_DELETE_BYTE || key == KEY_BACKSPACE) {
        if (length > 0)
            query[length - 1] = '\0';
        return true;
    }
    if (key >= KYV_FIRST_PRINTABLE && key <= KYV_LAST_PRINTABLE && key != KYV_KEY_HELP) {
        if (length < static_cast<size_t>(KYV_QUERY_MAX)) {
            query[length] = static_cast<char>(key);
            query[length + 1] = '\0';
        }
        return true;
    }
    return false;
}

void kyv_keep_cursor_visible(InterfaceState& st)
{
    if (st.screen.list_height < 1)
        return;
    // A list that shrank leaves no rows empty below its end while matches sit above the
    // first row: a query that leaves a few matches shows them all.
    if (st.list.scroll_offset > st.list.match_count - st.screen.list_height)
        st.list.scroll_offset = st.list.match_count - st.screen.list_height;
    if (st.list.cursor < st.list.scroll_offset)
        st.list.scroll_offset = st.list.cursor;
    if (st.list.cursor >= st.list.scroll_offset + st.screen.list_height)
        st.list.scroll_offset = st.list.cursor - st.screen.list_height + 1;
    if (st.list.scroll_offset < 0)
        st.list.scroll_offset = 0;
}

void kyv_move_highlight(InterfaceState& st, int key)
{
    if (key == KEY_UP) {
        if (st.list.cursor > 0)
            st.list.cursor--;
        if (st.list.cursor < st.list.scroll_offset)
            st.list.scroll_offset = st.list.cursor;
    } else if (key == KEY_DOWN) {
        if (st.list.cursor < st.list.match_count - 1)
            st.list.cursor++;
        if (st.list.cursor >= st.list.scroll_offset + st.screen.list_height)
            st.list.scroll_offset++;
    } else {
        // A page is one list height (at least one row); Home and End go to the ends. The
        // list scrolls only as far as the highlight needs, as with Up and Down.
        int last = st.list.match_count > 0 ? st.list.match_count - 1 : 0;
        int page = st.screen.list_height > 1 ? st.screen.list_height : 1;
        if (key == KEY_NPAGE)
            st.list.cursor = st.list.cursor < last - page ? st.list.cursor + page : last;
        else if (key == KEY_PPAGE)
            st.list.cursor = st.list.cursor > page ? st.list.cursor - page : 0;
        else if (key == KEY_HOME)
            st.list.cursor = 0;
        else if (key == KEY_END)
            st.list.cursor = last;
    }
    kyv_keep_cursor_visible(st);
}

namespace {

// Ctrl-V: the next sort mode, and the index sorted by it at once.
void kyv_change_sort_mode()
{
    sort_mode.store((sort_mode.load() + 1) % 3);
    kyv_sort_files();
}

// Runs the handler of one key; true when the key ends the interface.
bool kyv_dispatch_key(InterfaceState& st, int key)
{
    switch (key) {
    case ERR:
        return false;
    case KYV_KEY_CTRL_C:
    case KYV_KEY_ESCAPE:
        return true;
    case KYV_KEY_ENTER_LF:
        return kyv_open_highlighted(st.list, st.editor);
    case KYV_KEY_CTRL_SPACE:
        kyv_toggle_highlighted_selection(st.list);
        return false;
    case KYV_KEY_CTRL_B:
        kyv_backup_highlighted(st.list);
        return false;
    case KYV_KEY_CTRL_D:
        kyv_delete_highlighted(st.list, st.screen.screen_rows, st.screen.screen_cols);
        return false;
    case KYV_KEY_CTRL_E:
        kyv_toggle_search_mode();
        return false;
    case KYV_KEY_CTRL_F:
        kyv_toggle_bookmarks_only();
        return false;
    case KYV_KEY_CTRL_K:
        kyv_run_command_on_highlighted(st.list, st.screen.screen_rows, st.screen.screen_cols);
        return false;
    case KYV_KEY_CTRL_P:
        kyv_toggle_preview();
        return false;
    case KYV_KEY_CTRL_R:
        kyv_recall_history(st.list.query);
        return false;
    case KYV_KEY_CTRL_S:
        kyv_toggle_bookmark(st.list);
        return false;
    case KYV_KEY_CTRL_U:
        kyv_go_to_parent(st.list);
        return false;
    case KYV_KEY_CTRL_V:
        kyv_change_sort_mode();
        return false;
    case KYV_KEY_CTRL_X:
        kyv_copy_paths_to_clipboard(st.list);
        return false;
    case KYV_KEY_CTRL_Y:
        kyv_copy_contents_to_clipboard(st.list);
        return false;
    case KYV_KEY_CTRL_L:
        kyv_screen_repaint_all();
        return false;
    case KYV_KEY_CTRL_Z:
        // Raw mode keeps the terminal from stopping kyv: it stops itself, as SIGTSTP does.
        kyv_terminal_stop();
        return false;
    case KYV_KEY_HELP:
        kyv_draw_help_window(st.screen.screen_rows, st.screen.screen_cols);
        return false;
    case KEY_UP:
    case KEY_DOWN:
    case KEY_NPAGE:
    case KEY_PPAGE:
    case KEY_HOME:
    case KEY_END:
        kyv_move_highlight(st, key);
        return false;
    default:
        // Search-line keys; every other code (function keys, the resize notification,
        // bytes from 128 up, Ctrl-H) does nothing.
        kyv_edit_search_line(st.list.query, key);
        return false;
    }
}

// Records the search line, deletes the windows and ends curses.
char* kyv_quit_interface(InterfaceState& st)
{
    if (st.list.query[0] != '\0') {
        kyv_add_to_history(st.list.query);
        kyv_save_history();
    }
    kyv_drop_window(st.screen.preview_win);
    kyv_drop_window(st.screen.list_win);
    kyv_screen_end();
    std::free(st.list.matches);
    st.list.matches = nullptr;
    return st.editor.editor_command;
}

// The terminal cannot be used (its type is unknown to curses): nothing can be shown, so the
// run is stopped and kyv ends with one line that names the type.
[[noreturn]] void kyv_give_up_on_terminal()
{
    kyv_stop_indexing();
    const char* type = std::getenv("TERM");
    if (type && type[0] != '\0') {
        // Named as the list names a file: a line feed or an escape sequence in it can
        // neither split the line nor reach the terminal as a command.
        std::string shown;
        kyv_visible_text(type, std::strlen(type), false, shown);
        std::fprintf(stderr, "kyv: cannot use the terminal type \"%s\"\n", shown.c_str());
    } else {
        std::fprintf(stderr, "kyv: no terminal type (TERM is unset or empty)\n");
    }
    std::exit(1);
}

}  // namespace

char* kyv_run_interface(char** chosen_path)
{
    if (!kyv_screen_begin())
        kyv_give_up_on_terminal();
    InterfaceState st;
    st.editor.chosen_path = chosen_path;
    kyv_load_history();
    kyv_load_bookmarks();
    st.list.matches = static_cast<int*>(std::malloc(KYV_INITIAL_MATCHES * sizeof(int)));
    if (!st.list.matches)
        kyv_fatal("malloc");
    st.list.match_capacity = KYV_INITIAL_MATCHES;

    for (bool first_pass = true;; first_pass = false) {
        kyv_layout(st);
        // The first pass draws before any wait for a key, so the screen shows at once.
        int key = first_pass ? ERR : kyv_read_key(stdscr);
        // No key can come any more: ended as a hang-up ends it, never a pass without a wait.
        if (!first_pass && kyv_terminal_gone(key == ERR))
            kyv_cleanup_terminal(SIGHUP);
        if (kyv_dispatch_key(st, key))
            return kyv_quit_interface(st);
        if (key == KEY_RESIZE) {
            // The new size may already have been laid out before the key was read (curses
            // took it during the last update): the windows are new and blank either way, so
            // the preview must still be drawn again on this pass.
            bool was_resized = st.screen.resized;
            kyv_layout(st);
            st.screen.resized = st.screen.resized || was_resized;
        }
        if (!kyv_rebuild_match_list(st.list))
            continue;
        kyv_keep_cursor_visible(st);
        kyv_draw_header(st.list, st.screen);
        kyv_draw_list(st.list, st.screen);
        kyv_refresh_preview(st.list, st.screen);
        kyv_draw_status_bar(st.screen);
        kyv_screen_repaint_if_needed();
        kyv_update_screen(st.screen);
    }
}
