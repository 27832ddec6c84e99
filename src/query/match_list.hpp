// The match-list rebuild: splits the search line and collects, in index order, the
// positions of the entries that pass. Main thread; holds files_mutex while it scans, with
// large scans split over a small pool of threads that it owns and waits for.
#pragma once

#include "interface/interface_state.hpp"

enum SearchMode { SEARCH_FUZZY = 0, SEARCH_REGEX = 1 };
extern int search_mode;   // main thread only

constexpr int KYV_TYPE_FILTER_MAX = 31;

struct QuerySplit {
    char search_text[KYV_QUERY_MAX + 1];
    char type_filter[KYV_TYPE_FILTER_MAX + 1];
};

// Splits query at its first colon; a colon part over 31 bytes gives no filter.
void kyv_split_query(const char* query, QuerySplit* out);
// Rebuilds st.matches from the whole index and clamps the cursor. False when matches could
// not grow: the caller skips the rest of the pass.
bool kyv_rebuild_match_list(InterfaceState& st);
// Ctrl-E.
void kyv_toggle_search_mode();
// Makes the next rebuild scan the index even when its inputs have not changed (benchmarks).
void kyv_forget_last_match_list();
