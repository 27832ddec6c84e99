#include "interface/interface_loop.hpp"

#include <cstdlib>
#include <cstring>

#include "actions/backup_delete.hpp"
#include "actions/clipboard.hpp"
#include "actions/open_navigate.hpp"
#include "actions/run_command.hpp"
#include "index/file_index.hpp"
#include "index/index_sort.hpp"
#include "query/match_list.hpp"
#include "state/bookmarks.hpp"
#include "state/history.hpp"
#include "state/selection.hpp"
#include "sys/terminal.hpp"
#include "ui/curses.hpp"
#include "ui/dialogs.hpp"
#include "ui/list_view.hpp"
#include "ui/preview.hpp"
#include "ui/screen.hpp"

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
    KYV_KEY_CTRL_P = 16,
    KYV_KEY_CTRL_R = 18,
    KYV_KEY_CTRL_S = 19,
    KYV_KEY_CTRL_U = 21,
    KYV_KEY_CTRL_V = 22,
    KYV_KEY_CTRL_X = 24,
    KYV_KEY_CTRL_Y = 25,
    KYV_KEY_ESCAPE = 27,
    KYV_KEY_HELP = '?',
    KYV_KEY_DELETE_BYTE = 127,
};

constexpr int KYV_FIRST_PRINTABLE = 32;
constexpr int KYV_LAST_PRINTABLE = 126;

// Deletes a window that exists and forgets it.
static void kyv_drop_window(WINDOW*& window)
{
    if (window) {
        delwin(window);
        window = nullptr;
    }
}

// Fits the list and preview windows to the terminal. Sizes too small for a window leave
// it none, so nothing is ever drawn outside the screen.
static void kyv_layout(InterfaceState& st)
{
    st.screen_rows = getmaxy(stdscr);
    st.screen_cols = getmaxx(stdscr);
    bool first = st.prev_rows == 0 && st.prev_cols == 0;
    st.resized = first || st.screen_rows != st.prev_rows || st.screen_cols != st.prev_cols;
    if (st.resized) {
        kyv_drop_window(st.list_win);
        kyv_drop_window(st.preview_win);
        wclear(stdscr);
        st.prev_rows = st.screen_rows;
        st.prev_cols = st.screen_cols;
    }
    st.list_height = st.screen_rows - 2;
    st.list_width = show_preview ? st.screen_cols / 2 : st.screen_cols;
    st.preview_width = show_preview ? st.screen_cols - st.list_width : 0;

    if (st.list_height < 1 || st.list_width < 1) {
        kyv_drop_window(st.list_win);
    } else if (!st.list_win) {
        st.list_win = newwin(st.list_height, st.list_width, 1, 0);
    } else {
        wresize(st.list_win, st.list_height, st.list_width);
    }

    if (!show_preview || st.list_height < 1 || st.preview_width < 1) {
        kyv_drop_window(st.preview_win);
    } else if (!st.preview_win) {
        st.preview_win = newwin(st.list_height, st.preview_width, 1, st.list_width);
    } else {
        wresize(st.preview_win, st.list_height, st.preview_width);
        mvwin(st.preview_win, 1, st.list_width);
    }
    kyv_keep_cursor_visible(st);
}

// Appends a printable byte or removes the last one; true when the key was one of those.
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
    if (st.list_height < 1)
        return;
    // A list that shrank leaves no rows empty below its end while matches sit above the
    // first row: a query that leaves a few matches shows them all.
    if (st.scroll_offset > st.match_count - st.list_height)
        st.scroll_offset = st.match_count - st.list_height;
    if (st.cursor < st.scroll_offset)
        st.scroll_offset = st.cursor;
    if (st.cursor >= st.scroll_offset + st.list_height)
        st.scroll_offset = st.cursor - st.list_height + 1;
    if (st.scroll_offset < 0)
        st.scroll_offset = 0;
}

void kyv_move_highlight(InterfaceState& st, int key)
{
    if (key == KEY_UP) {
        if (st.cursor > 0)
            st.cursor--;
        if (st.cursor < st.scroll_offset)
            st.scroll_offset = st.cursor;
    } else if (key == KEY_DOWN) {
        if (st.cursor < st.match_count - 1)
            st.cursor++;
        if (st.cursor >= st.scroll_offset + st.list_height)
            st.scroll_offset++;
    }
    kyv_keep_cursor_visible(st);
}

// Ctrl-V: the next sort mode, and the index sorted by it at once.
static void kyv_change_sort_mode()
{
    sort_mode.store((sort_mode.load() + 1) % 3);
    kyv_sort_files();
}

// Runs the handler of one key; true when the key ends the interface.
static bool kyv_dispatch_key(InterfaceState& st, int key)
{
    switch (key) {
    case ERR:
        return false;
    case KYV_KEY_CTRL_C:
    case KYV_KEY_ESCAPE:
        return true;
    case KYV_KEY_ENTER_LF:
        return kyv_open_highlighted(st);
    case KYV_KEY_CTRL_SPACE:
        kyv_toggle_highlighted_selection(st);
        return false;
    case KYV_KEY_CTRL_B:
        kyv_backup_highlighted(st);
        return false;
    case KYV_KEY_CTRL_D:
        kyv_delete_highlighted(st);
        return false;
    case KYV_KEY_CTRL_E:
        kyv_toggle_search_mode();
        return false;
    case KYV_KEY_CTRL_F:
        kyv_toggle_bookmarks_only();
        return false;
    case KYV_KEY_CTRL_K:
        kyv_run_command_on_highlighted(st);
        return false;
    case KYV_KEY_CTRL_P:
        kyv_toggle_preview();
        return false;
    case KYV_KEY_CTRL_R:
        kyv_recall_history(st.query);
        return false;
    case KYV_KEY_CTRL_S:
        kyv_toggle_bookmark(st);
        return false;
    case KYV_KEY_CTRL_U:
        kyv_go_to_parent(st);
        return false;
    case KYV_KEY_CTRL_V:
        kyv_change_sort_mode();
        return false;
    case KYV_KEY_CTRL_X:
        kyv_copy_paths_to_clipboard(st);
        return false;
    case KYV_KEY_CTRL_Y:
        kyv_copy_contents_to_clipboard(st);
        return false;
    case KYV_KEY_HELP:
        kyv_draw_help_window(st.screen_rows, st.screen_cols);
        return false;
    case KEY_UP:
    case KEY_DOWN:
        kyv_move_highlight(st, key);
        return false;
    default:
        // Search-line keys; every other code (function keys, the resize notification,
        // bytes from 128 up, Ctrl-H) does nothing.
        kyv_edit_search_line(st.query, key);
        return false;
    }
}

// Records the search line, deletes the windows and ends curses.
static char* kyv_quit_interface(InterfaceState& st)
{
    if (st.query[0] != '\0') {
        kyv_add_to_history(st.query);
        kyv_save_history();
    }
    kyv_drop_window(st.preview_win);
    kyv_drop_window(st.list_win);
    kyv_screen_end();
    std::free(st.matches);
    st.matches = nullptr;
    return st.editor_command;
}

char* kyv_run_interface(char** chosen_path)
{
    kyv_screen_begin();
    InterfaceState st;
    st.chosen_path = chosen_path;
    kyv_load_history();
    kyv_load_bookmarks();
    st.matches = static_cast<int*>(std::malloc(KYV_INITIAL_MATCHES * sizeof(int)));
    if (!st.matches)
        kyv_fatal("malloc");
    st.match_capacity = KYV_INITIAL_MATCHES;

    for (;;) {
        kyv_layout(st);
        int key = wgetch(stdscr);
        if (kyv_dispatch_key(st, key))
            return kyv_quit_interface(st);
        if (key == KEY_RESIZE) {
            // The new size may already have been laid out before the key was read (curses
            // took it during the last update): the windows are new and blank either way, so
            // the preview must still be drawn again on this pass.
            bool was_resized = st.resized;
            kyv_layout(st);
            st.resized = st.resized || was_resized;
        }
        if (!kyv_rebuild_match_list(st))
            continue;
        kyv_keep_cursor_visible(st);
        kyv_draw_header(st);
        kyv_draw_list(st);
        kyv_refresh_preview(st);
        kyv_draw_status_bar(st);
        kyv_update_screen(st);
    }
}
