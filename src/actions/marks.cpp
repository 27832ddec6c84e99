/*
 * Resolves the list's highlighted row to an index position and toggles that entry's state, holding
 * files_mutex from lookup to toggle so the position cannot go stale in between.
 */
#include "actions/marks.hpp"

#include <mutex>

#include "index/file_index.hpp"
#include "state/bookmarks.hpp"
#include "state/selection.hpp"

void kyv_toggle_bookmark(const MatchList& list)
{
    if (list.match_count < 1)
        return;
    std::scoped_lock lock(files_mutex);
    int position = kyv_highlighted_position(list);
    // With file_count 5, only positions 0 to 4 reach files.
    if (position < 0 || position >= file_count)
        return;
    kyv_toggle_entry_bookmark(files[position]);
}

void kyv_toggle_highlighted_selection(const MatchList& list)
{
    if (list.match_count < 1)
        return;
    std::scoped_lock lock(files_mutex);
    // A full table refuses an unmark too, so the check comes before the toggle.
    kyv_selection_follow_index();
    if (selected_count >= KYV_MAX_SELECTIONS)
        return;
    kyv_toggle_selection(kyv_highlighted_position(list));
}
