// Ctrl-S and Ctrl-Space: bookmark or mark the highlighted entry. Both run under files_mutex,
// which they take; the bookmarks file is rewritten under it.
#pragma once

#include "query/match_list.hpp"

// Ctrl-S: bookmarks the highlighted entry or removes its bookmark.
void kyv_toggle_bookmark(const MatchList& list);
// Ctrl-Space: marks or unmarks the highlighted entry; a full table refuses both.
void kyv_toggle_highlighted_selection(const MatchList& list);
