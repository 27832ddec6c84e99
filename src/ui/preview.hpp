// Owns the preview panel: show_preview, last_preview_path and preview_mutex, which guards
// the refresh decision, the drawing and last_preview_path. Main thread only.
#pragma once

#include <cstddef>
#include <mutex>

#include "interface/interface_state.hpp"

extern bool show_preview;
extern char last_preview_path[4096];
extern std::mutex preview_mutex;

constexpr int KYV_BINARY_SAMPLE = 512;

// Does a sample of a file's first bytes mark it binary (NUL, or a control byte other
// than line feed, carriage return and tab)?
bool kyv_is_binary_sample(const unsigned char* bytes, size_t count);
// Draws path (an index path) into window: text lines, a directory listing or a notice.
void kyv_draw_file_preview(WINDOW* window, const char* path);
// Draws the panel again when the highlighted path changed, on a resize or when it came back.
void kyv_refresh_preview(const InterfaceState& st);
// Ctrl-P.
void kyv_toggle_preview();
