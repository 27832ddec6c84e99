// Draws the header, the visible rows of the match list and the status bar, and sends a
// frame to the terminal. Main thread; holds files_mutex while it draws the rows.
#pragma once

#include <cstddef>

#include "index/file_index.hpp"
#include "query/match_list.hpp"
#include "ui/screen.hpp"

constexpr int KYV_STATUS_TEXT = 256;

// Bytes a row buffer needs per column: a character of up to four bytes may take one.
constexpr int KYV_ROW_BYTES_PER_COLUMN = 4;
// The text of one row, at most list_width columns on screen and out_size - 1 bytes. The
// path is in its visible form (kyv_visible_text: control bytes as ^M and the like), cut
// between characters; size and date line up by screen columns, so a name in
// any script keeps them in place. In a one-byte locale a byte is a column.
void kyv_build_row_text(char* out, size_t out_size, int list_width, const FileEntry& entry,
                        bool bookmarked);

// Header on row 0, bold, cut at the right edge; the selection count two columns after it.
void kyv_draw_header(const MatchList& list, const ScreenLayout& screen);
void kyv_draw_list(const MatchList& list, const ScreenLayout& screen);
// The bar on the last row: bold, in its colours, padded to the width and cut at the edge.
void kyv_draw_status_bar(const ScreenLayout& screen);
// Stages the standard screen, the list and the preview, and updates the terminal once.
void kyv_update_screen(const ScreenLayout& screen);

// How a row is drawn: the first test that holds, in this order.
enum RowStyle {
    ROW_SELECTED,
    ROW_HIGHLIGHTED,
    ROW_BOOKMARKED,
    ROW_MODIFIED,
    ROW_UNTRACKED,
    ROW_DIRECTORY,
    ROW_PLAIN,
};
RowStyle kyv_row_style(bool selected, bool highlighted, bool bookmarked, char git_status,
                       bool is_dir);
// The curses attributes of a row: its style's colours, or without colour reverse video for
// the highlighted row (whatever its style), bold for a directory and nothing else.
int kyv_row_attributes(RowStyle style, bool highlighted, bool is_dir, bool colors);

constexpr int KYV_HEADER_TEXT = 512;

// The header line: the indexing form while a run fills the index, else the complete form
// with the sort tag. Returns its length.
int kyv_build_header_text(char* out, size_t size, const char* query, int scanned_count,
                          bool complete, int sort, int search, bool bookmarks_only);
// The status bar text (out holds KYV_STATUS_TEXT bytes).
void kyv_build_status_text(char* out, int sort, bool bookmarks_only, int search);
