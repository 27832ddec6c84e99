// Text for the screen, composed without curses: sizes, dates and cuts that never split a
// character. Pure functions, no state; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

// Longest size text and its terminator: 11 characters for any size from 0 up, 21 for the
// most negative one.
constexpr int KYV_SIZE_TEXT = 24;
constexpr int KYV_DATE_TEXT = 20;
constexpr int KYV_DATE_WIDTH = 16;       // "2024-03-05 14:07"

// "999B", "1.5KB", ... "8388608.0TB".
void kyv_format_size(int64_t size, char* out);
// "%Y-%m-%d %H:%M" in local time, or 16 blanks when the time cannot be converted.
void kyv_format_date(int64_t mtime, char* out);
// How many of the first length bytes of text to show within limit bytes without leaving
// half of a UTF-8 sequence at the cut (bytes that are not UTF-8 are cut where they fall).
size_t kyv_utf8_clip(const char* text, size_t length, size_t limit);
// How many of the first length bytes of text fit in columns screen columns and in limit
// bytes, cut between characters; *used receives the columns they take.
size_t kyv_columns_clip(const char* text, size_t length, size_t columns, size_t limit,
                        size_t* used);
