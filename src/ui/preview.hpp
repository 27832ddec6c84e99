// Owns the preview panel: show_preview, last_preview_path and preview_mutex, which guards
// the refresh decision, the drawing and last_preview_path. Main thread only.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <mutex>

#include "query/match_list.hpp"
#include "sys/limits.hpp"
#include "ui/screen.hpp"

extern bool show_preview;
extern char last_preview_path[KYV_PATH_MAX];
extern std::mutex preview_mutex;

constexpr int KYV_BINARY_SAMPLE = 512;
constexpr int KYV_PREVIEW_LINE = 1024;   // line buffer: lines of at most 1023 bytes

// Does a sample of a file's first bytes mark it binary (NUL, or a control byte other
// than line feed, carriage return and tab)?
bool kyv_is_binary_sample(const unsigned char* bytes, size_t count);
// The notice for an entry that is neither a directory nor a regular file ("[Named pipe]",
// "[Character device]", "[Block device]", "[Socket]"); such entries are never opened.
const char* kyv_special_file_notice(mode_t mode);
// Draws path (an index path) into window: text lines, a directory listing or a notice.
void kyv_draw_file_preview(WINDOW* window, const char* path);
// Draws the panel again when the highlighted path changed, on a resize, when it came back
// or when the index was rebuilt from another directory.
void kyv_refresh_preview(const MatchList& list, const ScreenLayout& screen);
// Ctrl-P.
void kyv_toggle_preview();
