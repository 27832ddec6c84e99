// Text for the screen, composed without curses: sizes, dates, cuts that never split a
// character, and names and lines made safe to draw. Pure functions, no state; any thread
// (the locale is read, never changed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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
// Characters that reorder the text after them or take no cell: zero-width spaces and
// joiners, direction marks, embeddings, overrides and isolates, the word joiner, the
// byte-order mark.
bool kyv_reorders_or_hides(long code);
// Appends length bytes of text to out as they are to be drawn, so that nothing in them can
// move the cursor, reorder the row or hide part of it, and each drawn cell is counted:
// every byte below 32 and 127 as ^ and a character (^M, ^?), a tab too unless keep_tabs;
// in a multi-byte locale the characters that reorder or hide text (U+200B to U+200F,
// U+202A to U+202E, U+2060, U+2066 to U+2069, U+FEFF) and those the locale cannot print as
// <U+XXXX>, and each byte that starts no valid UTF-8 sequence as one U+FFFD mark, the byte
// after it read afresh. In a one-byte locale bytes from 128 up stay as they are.
void kyv_visible_text(const char* text, size_t length, bool keep_tabs, std::string& out);
