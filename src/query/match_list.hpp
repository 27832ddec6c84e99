// The match list and its rebuild: splits the search line and collects, in index order, the
// positions of the entries that pass. The list belongs to the main thread, no lock of its
// own; the rebuild takes files_mutex only to see the index and scans it outside the lock
// (kyv_begin_unlocked_read), large scans split over a small pool of threads that it owns
// and waits for.
#pragma once

#include <cstdint>
#include <string>

#include "index/file_index.hpp"

enum SearchMode { SEARCH_FUZZY = 0, SEARCH_REGEX = 1 };
extern int search_mode;   // main thread only

constexpr int KYV_QUERY_MAX = 255;         // bytes of search line text
constexpr int KYV_INITIAL_MATCHES = 256;
constexpr int KYV_TYPE_FILTER_MAX = 31;

struct QuerySplit {
    char search_text[KYV_QUERY_MAX + 1];
    char type_filter[KYV_TYPE_FILTER_MAX + 1];
};

// What the last rebuild of a list was given and what it left: when none of it changed, a
// rebuild gives the same list; when only the search text grew and the index only gained
// records, the new list lies within the old one plus the records gained.
struct LastRebuild {
    bool valid = false;
    char query[KYV_QUERY_MAX + 1] = {};
    QuerySplit split = {};
    int search_mode = SEARCH_FUZZY;
    bool bookmarks_only = false;
    uint64_t generation = 0;       // index_generation the list was built at
    uint64_t sort_generation = 0;  // index_sort_generation the list was built at
    int scanned = 0;               // records it covers
    const int* matches = nullptr;
    int match_count = 0;
};

// The search line, the positions that pass it and the highlight on them. The key handlers
// read and change it through a reference.
struct MatchList {
    char query[KYV_QUERY_MAX + 1] = {};
    int cursor = 0;
    int scroll_offset = 0;
    int* matches = nullptr;                // index positions, in index order
    int match_count = 0;
    int match_capacity = 0;
    int scanned_count = 0;                 // file_count as the last rebuild saw it
    uint64_t matches_sort_generation = 0;  // index_sort_generation the matches were built at
    LastRebuild last;                      // the rebuild's own memory of its last run
};

// Splits query at its first colon; a colon part over 31 bytes gives no filter.
void kyv_split_query(const char* query, QuerySplit* out);
// Rebuilds list.matches from the index and clamps the cursor: the list a scan of the whole
// index gives, found by testing only the last matches and the records gained since when
// the search text extends the last one. False when matches could not grow: the caller
// skips the rest of the pass.
bool kyv_rebuild_match_list(MatchList& list);
// Ctrl-E.
void kyv_toggle_search_mode();
// Makes the next rebuild of list scan the whole index, whatever it could keep (benchmarks
// and tests).
void kyv_forget_last_match_list(MatchList& list);

// Index position of the highlighted entry, or -1 with an empty list, a position no longer in
// the index, or an index sorted or reset since the list was built: a key must never act on
// an entry other than the one the user saw highlighted. Called with files_mutex held.
inline int kyv_highlighted_position(const MatchList& list)
{
    if (list.match_count < 1 || list.cursor < 0 || list.cursor >= list.match_count ||
        list.matches_sort_generation != index_sort_generation)
        return -1;
    int position = list.matches[list.cursor];
    return position >= 0 && position < file_count ? position : -1;
}

// Copies the stored path of the highlighted entry into out, taking files_mutex; false when
// there is none (or, with files_only, when it is a directory).
bool kyv_copy_highlighted_path(const MatchList& list, std::string& out, bool files_only);
