// Draws the header, the visible rows of the match list and the status bar, and sends a
// frame to the terminal. Main thread; holds files_mutex while it draws the rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "index/file_index.hpp"
#include "query/match_list.hpp"
#include "ui/screen.hpp"

// Longest size text and its terminator: 11 characters for any size from 0 up, 21 for the
// most negative one.
constexpr int KYV_SIZE_TEXT = 24;
constexpr int KYV_DATE_TEXT = 20;
constexpr int KYV_DATE_WIDTH = 16;       // "2024-03-05 14:07"
constexpr int KYV_STATUS_TEXT = 256;

// "999B", "1.5KB", ... "8388608.0TB".
void kyv_format_size(int64_t size, char* out);
// "%Y-%m-%d %H:%M" in local time, or 16 blanks when the time cannot be converted.
void kyv_format_date(int64_t mtime, char* out);
// Bytes a row buffer needs per column: a character of up to four bytes may take one.
constexpr int KYV_ROW_BYTES_PER_COLUMN = 4;
// The text of one row, at most list_width columns on screen and out_size - 1 bytes. The
// path is cut between characters; size and date line up by screen columns, so a name in
// any script keeps them in place. In a one-byte locale a byte is a column.
void kyv_build_row_text(char* out, size_t out_size, int list_width, const FileEntry& entry,
                        bool bookmarked);
// How many of the first length bytes of text to show within limit bytes without leaving
// half of a UTF-8 sequence at the cut (bytes that are not UTF-8 are cut where they fall).
size_t kyv_utf8_clip(const char* text, size_t length, size_t limit);
// How many of the first length bytes of text fit in columns screen columns and in limit
// bytes, cut between characters; *used receives the columns they take.
size_t kyv_columns_clip(const char* text, size_t length, size_t columns, size_t limit,
                        size_t* used);

void kyv_draw_header(const MatchList& list, const ScreenLayout& screen);
void kyv_draw_list(const MatchList& list, const ScreenLayout& screen);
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

constexpr int KYV_HEADER_TEXT = 512;

// The header line: the indexing form while a run fills the index, else the complete form
// with the sort tag. Returns its length.
int kyv_build_header_text(char* out, size_t size, const char* query, int scanned_count,
                          bool complete, int sort, int search, bool bookmarks_only);
// The status bar text (out holds KYV_STATUS_TEXT bytes).
void kyv_build_status_text(char* out, int sort, bool bookmarks_only, int search);
