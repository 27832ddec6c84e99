// Ctrl-X and Ctrl-Y: absolute paths or a file's bytes to "xclip -selection clipboard", or to
// "wl-copy" on a Wayland session without an X display. Paths are copied or resolved under
// files_mutex; the clipboard program runs with no lock held.
#pragma once

#include <string>
#include <vector>

#include "query/match_list.hpp"

constexpr int KYV_CLIPBOARD_MAX = 40959;   // bytes of Ctrl-X text
constexpr int KYV_CLIPBOARD_PATHS = 10;    // selection entries Ctrl-X looks at

// Ctrl-X: the highlighted entry's absolute path, or those of the first marked entries.
void kyv_copy_paths_to_clipboard(const MatchList& list);
// Ctrl-Y: the highlighted file's bytes, unchanged, as the clipboard program's standard input.
void kyv_copy_contents_to_clipboard(const MatchList& list);
// The Ctrl-X text of already resolved paths: one per line, no final line feed; a path that
// would take the text past KYV_CLIPBOARD_MAX bytes is left out.
std::string kyv_join_clipboard_paths(const std::string* paths, int count);
// The clipboard program and its arguments: wl-copy when DISPLAY is unset or empty and
// WAYLAND_DISPLAY is not, else xclip -selection clipboard.
std::vector<std::string> kyv_clipboard_command();
