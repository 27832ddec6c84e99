// Owns the search history: search_history, history_count, history_index. Main thread only,
// no lock. Saved to ~/.kyv_history (one entry a line) when the interface ends.
#pragma once

constexpr int KYV_HISTORY_SLOTS = 10;
constexpr int KYV_HISTORY_ENTRY = 256;

extern char search_history[KYV_HISTORY_SLOTS][KYV_HISTORY_ENTRY];
extern int history_count;
extern int history_index;

// Fills the table from ~/.kyv_history, at most 10 lines, slot 0 first. A line too long for a
// slot keeps its first 255 bytes.
void kyv_load_history();
// Rewrites ~/.kyv_history from the table, replacing the old file only once the new one is
// complete.
void kyv_save_history();
// Puts text in slot 0: an equal entry moves to the front, a new one pushes the oldest out of a
// full table.
void kyv_add_to_history(const char* text);
// Ctrl-R: replaces query (KYV_HISTORY_ENTRY bytes) with the next older entry, back to the
// newest after the oldest; nothing without history.
void kyv_recall_history(char* query);
