// Draws the header, the visible rows of the match list and the status bar, and sends a
// frame to the terminal. Main thread; holds files_mutex while it draws the rows.
#pragma once

#include <cstdint>
#include <ctime>

#include "index/file_index.hpp"
#include "interface/interface_state.hpp"

constexpr int KYV_SIZE_TEXT = 16;   // longest size text (11) and the terminator fit
constexpr int KYV_DATE_TEXT = 20;

// "999B", "1.5KB", ... "8388608.0TB".
void kyv_format_size(int64_t size, char* out);
// "%Y-%m-%d %H:%M" in local time, or 16 blanks when the time cannot be converted.
void kyv_format_date(int64_t mtime, char* out);
// The text of one row, at most list_width bytes (out holds list_width + 1).
void kyv_build_row_text(char* out, int list_width, const FileEntry& entry, bool bookmarked);

void kyv_draw_header(const InterfaceState& st);
void kyv_draw_list(const InterfaceState& st);
void kyv_draw_status_bar(const InterfaceState& st);
// Stages the standard screen, the list and the preview, and updates the terminal once.
void kyv_update_screen(const InterfaceState& st);
