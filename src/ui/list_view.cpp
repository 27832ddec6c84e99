/*
 * Turns the match list and the current sort, search and bookmark modes into text and attributes,
 * and draws them with curses. The text builders fill a buffer given by the caller; the draw
 * functions size that buffer, call the builders and place the result, the header and status bar on
 * stdscr and the rows on the list window. A row's style is chosen first and then mapped to
 * attributes, so priority and colour are decided apart. The draw calls change window memory, and
 * kyv_update_screen must follow them to send the frame, together with the preview drawn elsewhere.
 */
#include "ui/list_view.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "index/indexing.hpp"
#include "query/match_list.hpp"
#include "state/bookmarks.hpp"
#include "state/selection.hpp"
#include "ui/curses.hpp"
#include "ui/screen.hpp"
#include "ui/text.hpp"

// Size and date are shown only when more than this many columns are left after the path.
constexpr int KYV_MIN_SPARE_COLUMNS = 30;
// The date takes the last columns but three; the size field ends before its blank.
constexpr int KYV_SIZE_DATE_SPAN = 20;
// Enough for the largest 32-bit count: "(2147483647 selected)" is 21 characters and a terminator,
// so snprintf's result is also the length stored.
constexpr int KYV_SELECTION_TEXT = 32;

// Built left to right: markers, path, then size and date. length counts bytes and columns counts
// screen cells; they part ways as soon as the path holds a multi-byte character. out is terminated
// after each step, so a row too narrow for the next one is still a valid string.
void kyv_build_row_text(char* out, size_t out_size, int list_width, const FileEntry& entry,
                        bool bookmarked)
{
    if (out_size == 0)
        return;
    out[0] = '\0';
    constexpr int path_column = 7;
    if (list_width < 1)
        return;
    // Stays empty for a directory, whose size field is then all blanks and leaves the date in its
    // usual column.
    char size_text[KYV_SIZE_TEXT] = "";
    char date_text[KYV_DATE_TEXT];
    if (!entry.is_dir)
        kyv_format_size(entry.size, size_text);
    kyv_format_date(entry.mtime, date_text);

    // Status letter, bookmark mark, blank, directory mark, blank: seven ASCII columns.
    char status = entry.git_status ? entry.git_status : ' ';
    std::snprintf(out, std::min(out_size, static_cast<size_t>(list_width) + 1), "%c%s %s ",
                  status, bookmarked ? "*" : " ", entry.is_dir ? "[D]" : "   ");
    size_t length = std::strlen(out);
    size_t columns = length;
    // A marker prefix cut short by a narrow list or a small buffer ends the row here; the path
    // starts at column 7 or not at all.
    if (list_width > path_column && length == path_column) {
        // The name as drawn: no byte of it may move the cursor over the marker columns or
        // push the date off the row. Main thread only, so one buffer serves every row.
        static std::string shown;
        shown.clear();
        kyv_visible_text(entry.path, std::strlen(entry.path), false, shown);
        size_t used = 0;
        size_t path_bytes = kyv_columns_clip(shown.data(), shown.size(),
                                             static_cast<size_t>(list_width - path_column),
                                             out_size - 1 - length, &used);
        // In a one-byte locale the columns count bytes: still never split a UTF-8 character.
        size_t whole = kyv_utf8_clip(shown.data(), shown.size(), path_bytes);
        // Takes one column off per byte dropped, as a one-byte locale counts them: losing 2 bytes
        // of a half-cut character gives 2 columns back to spare, and the date stays in line.
        used -= path_bytes - whole;
        path_bytes = whole;
        std::memcpy(out + length, shown.data(), path_bytes);
        length += path_bytes;
        columns += used;
        out[length] = '\0';
    }

    int spare = list_width - static_cast<int>(columns);
    // The size is right-aligned in spare - 20 columns, so the date starts at list_width - 19
    // whatever the path's length. With list_width 80 and a 20-column path, columns is 27 and spare
    // 53: the size field fills columns 27 to 59, a blank follows and the date starts at 61. The
    // snprintf limit keeps the text within spare - 1 columns.
    if (spare > KYV_MIN_SPARE_COLUMNS && out_size > length)
        std::snprintf(out + length, std::min(static_cast<size_t>(spare), out_size - length),
                      "%*s %s", spare - KYV_SIZE_DATE_SPAN, size_text, date_text);
}

// A row gets one style, so an earlier test hides the later ones: a bookmarked directory with
// status 'M' is ROW_BOOKMARKED. Moving a test changes what users see on rows with several states.
RowStyle kyv_row_style(bool selected, bool highlighted, bool bookmarked, char git_status,
                       bool is_dir)
{
    if (selected)
        return ROW_SELECTED;
    if (highlighted)
        return ROW_HIGHLIGHTED;
    if (bookmarked)
        return ROW_BOOKMARKED;
    if (git_status == 'M')
        return ROW_MODIFIED;
    if (git_status == '?')
        return ROW_UNTRACKED;
    if (is_dir)
        return ROW_DIRECTORY;
    return ROW_PLAIN;
}

// highlighted and is_dir come beside the style because ROW_SELECTED, for one, no longer tells
// whether the cursor is on the row or whether it is a directory, and the colourless form needs
// both.
int kyv_row_attributes(RowStyle style, bool highlighted, bool is_dir, bool colors)
{
    if (!colors)
        return static_cast<int>((highlighted ? A_REVERSE : A_NORMAL) | (is_dir ? A_BOLD : A_NORMAL));
    switch (style) {
    case ROW_SELECTED:
        return static_cast<int>(COLOR_PAIR(PAIR_SELECTED));
    case ROW_HIGHLIGHTED:
        return static_cast<int>(A_BOLD | COLOR_PAIR(PAIR_CURSOR));
    case ROW_BOOKMARKED:
        return static_cast<int>(COLOR_PAIR(PAIR_BOOKMARK));
    case ROW_MODIFIED:
        return static_cast<int>(COLOR_PAIR(PAIR_MODIFIED));
    case ROW_UNTRACKED:
        return static_cast<int>(COLOR_PAIR(PAIR_UNTRACKED));
    case ROW_DIRECTORY:
        return static_cast<int>(A_BOLD | COLOR_PAIR(PAIR_DIRECTORY));
    // Listed without a default label, so compiler switch warnings can point out a new RowStyle
    // that has no case.
    case ROW_PLAIN:
        break;
    }
    return 0;
}

namespace {

// The sort tag of the header once indexing is complete.
const char* kyv_sort_tag(int sort)
{
    if (sort == SORT_SIZE)
        return "[SIZE] ";
    if (sort == SORT_DATE)
        return "[DATE] ";
    // Sorting by name has no tag. The other tags end in a blank, so they join the next part of the
    // header directly.
    return "";
}

}  // namespace

// size must be at least 1, since a terminator is written even on failure.
int kyv_build_header_text(char* out, size_t size, const char* query, int scanned_count,
                          bool complete, int sort, int search, bool bookmarks_only)
{
    const char* regex_tag = search == SEARCH_REGEX ? "[REGEX] " : "";
    const char* bookmarks_tag = bookmarks_only ? "[*] " : "";
    int length;
    if (!complete)
        length = std::snprintf(out, size, "%s%sSearch: %s (indexing... %d files)", regex_tag,
                               bookmarks_tag, query, scanned_count);
    else
        length = std::snprintf(out, size, "%s%s%sSearch: %s", kyv_sort_tag(sort), regex_tag,
                               bookmarks_tag, query);
    if (length < 0) {
        out[0] = '\0';
        return 0;
    }
    // snprintf returns the length the whole text needed, not what was stored: a 600-byte header in
    // a 512-byte buffer gives 511 here, so callers never read past the terminator.
    return std::min(length, static_cast<int>(size) - 1);
}

// The sort label names the current mode, but the ^F and ^E labels name what the key switches to:
// "ALL" while only bookmarks are shown, "REGEX" while the search is fuzzy.
void kyv_build_status_text(char* out, int sort, bool bookmarks_only, int search)
{
    const char* sort_name = sort == SORT_SIZE ? "SIZE" : sort == SORT_DATE ? "DATE" : "NAME";
    std::snprintf(out, KYV_STATUS_TEXT,
                  "^V:Sort %s | ^P:Preview | ^S:Bookmark | ^F:%s | ^E:%s | ?:Help | ^C:Quit",
                  sort_name, bookmarks_only ? "ALL" : "*ONLY",
                  search == SEARCH_FUZZY ? "REGEX" : "FUZZY");
}

void kyv_draw_header(const MatchList& list, const ScreenLayout& screen)
{
    if (screen.screen_rows < 1 || screen.screen_cols < 1)
        return;
    char text[KYV_HEADER_TEXT];
    int length = kyv_build_header_text(text, sizeof text, list.query, list.scanned_count,
                                       indexing_complete.load(), sort_mode.load(),
                                       search_mode, show_bookmarks_only);
    size_t columns = static_cast<size_t>(screen.screen_cols);
    wmove(stdscr, 0, 0);
    // A header shorter than the last one would otherwise leave the old tail, or an old selection
    // count, on the row.
    wclrtoeol(stdscr);
    wattron(stdscr, A_BOLD);
    size_t shown = kyv_utf8_clip(text, static_cast<size_t>(length), columns);
    mvwaddnstr(stdscr, 0, 0, text, static_cast<int>(shown));
    if (selected_count > 0) {
        int column = length + 2;
        // The count is dropped when the header leaves no room, and cut when it leaves too little:
        // after a 70-character ASCII header on 80 columns it starts at 72, and "(12 selected)"
        // shows its first 8 characters.
        if (column < screen.screen_cols) {
            char count[KYV_SELECTION_TEXT];
            int count_length = std::snprintf(count, sizeof count, "(%d selected)", selected_count);
            int room = screen.screen_cols - column;
            mvwaddnstr(stdscr, 0, column, count, std::min(count_length, room));
        }
    }
    wattroff(stdscr, A_BOLD);
}

namespace {

// A row buffer of at least size bytes, kept between passes so drawing does not allocate.
char* kyv_row_buffer(size_t size)
{
    // Grows and never shrinks. A larger request may move the storage, so a pointer from an earlier
    // call must not be used after it.
    static std::vector<char> buffer;
    if (buffer.size() < size)
        buffer.resize(size);
    return buffer.data();
}

}  // namespace

void kyv_draw_list(const MatchList& list, const ScreenLayout& screen)
{
    WINDOW* win = screen.list_win;
    if (!win)
        return;
    werase(win);
    // The smaller of the layout's size and the window's own, so rows and text stay inside the
    // window even when the two differ.
    int height = std::min(screen.list_height, getmaxy(win));
    int width = std::min(screen.list_width, getmaxx(win));
    if (height < 1 || width < 1)
        return;
    size_t text_size = static_cast<size_t>(width) * KYV_ROW_BYTES_PER_COLUMN + 1;
    char* text = kyv_row_buffer(text_size);

    bool colors = kyv_screen_colors();
    // Held for the whole loop, because entry refers into files and its path is read while the row
    // text is built.
    std::scoped_lock lock(files_mutex);
    int row = 0;
    for (; row < height && list.scroll_offset + row < list.match_count; row++) {
        int position = list.scroll_offset + row;
        wmove(win, row, 0);
        // A position or index out of range leaves its row blank but still uses it up, so the rows
        // after it keep their places.
        if (position < 0)
            continue;
        int index = list.matches[position];
        if (index < 0 || index >= file_count)
            continue;
        const FileEntry& entry = files[index];
        bool bookmarked = kyv_is_entry_bookmarked(entry);
        kyv_build_row_text(text, text_size, width, entry, bookmarked);
        // The cursor is a position in the match list, while the selection is looked up by index in
        // files; the two numbers must not be swapped.
        bool highlighted = position == list.cursor;
        RowStyle style = kyv_row_style(kyv_is_selected(index), highlighted, bookmarked,
                                       entry.git_status, entry.is_dir != 0);
        wattron(win, kyv_row_attributes(style, highlighted, entry.is_dir != 0, colors));
        waddstr(win, text);
        // Clears everything kyv_row_attributes can set, colour pair included, so that no style
        // carries over to the next row.
        wattroff(win, static_cast<int>(A_BOLD | A_REVERSE | A_COLOR));
    }
    // With every row drawn, a move to row height would fail and the clear would start from the
    // cursor's place on a drawn row.
    if (row < height) {
        wmove(win, row, 0);
        wclrtobot(win);
    }
}

void kyv_draw_status_bar(const ScreenLayout& screen)
{
    if (screen.screen_rows < 1 || screen.screen_cols < 1)
        return;
    char text[KYV_STATUS_TEXT];
    kyv_build_status_text(text, sort_mode.load(), show_bookmarks_only, search_mode);
    int row = screen.screen_rows - 1;
    wmove(stdscr, row, 0);
    wclrtoeol(stdscr);
    int attributes = static_cast<int>(kyv_screen_colors() ? A_BOLD | COLOR_PAIR(PAIR_STATUS_BAR)
                                                          : A_BOLD);
    wattron(stdscr, attributes);
    // The padding carries the bar's colour across the whole row. The precision counts bytes, which
    // equal columns here because the status text is plain ASCII.
    mvwprintw(stdscr, row, 0, "%-*.*s", screen.screen_cols, screen.screen_cols, text);
    wattroff(stdscr, attributes);
}

void kyv_update_screen(const ScreenLayout& screen)
{
    // stdscr is staged first because it covers the whole screen: staged after the list and
    // preview, its changed blank cells could overwrite them. doupdate then sends the combined
    // difference in one go.
    wnoutrefresh(stdscr);
    if (screen.list_win)
        wnoutrefresh(screen.list_win);
    if (screen.preview_win)
        wnoutrefresh(screen.preview_win);
    doupdate();
}
