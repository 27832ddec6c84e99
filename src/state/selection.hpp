// Owns the multi-selection: selected_indices and selected_count, in marking order, plus the
// identity of each marked entry so the selection follows its entries across sorts and is
// emptied by a reset. Main thread only; the index-facing calls run under files_mutex.
#pragma once


constexpr int KYV_MAX_SELECTIONS = 1000;

extern int selected_indices[KYV_MAX_SELECTIONS];
extern int selected_count;

// Is position marked?
bool kyv_is_selected(int position);
// Marks or unmarks position (files_mutex held, so the entry's identity is recorded). A position
// that names no entry (not below file_count) is not marked, nor any while the table is full.
void kyv_toggle_selection(int position);
void kyv_clear_selections();
// Re-finds the marked entries after a sort and empties the selection after a reset
// (files_mutex held). Cheap when the index has not been sorted or reset since last time.
// Every reader of selected_indices calls it first; kyv_is_selected and
// kyv_toggle_selection call it themselves.
void kyv_selection_follow_index();
