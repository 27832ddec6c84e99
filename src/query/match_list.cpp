// The search line is a search text, then an optional type filter from the first colon on:
//   main        entries whose path contains "main", letter case ignored
//   main:c      the same, limited to directories and files with the extension c
//   :img        every directory and every picture
// In regex mode the search text is a case-insensitive extended regular expression instead.
//
// The rebuild scans through the scan pool (scan_pool) with the substring search
// (substring_search); when nothing it depends on changed, it keeps the last list.
#include "query/match_list.hpp"

#include <string.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "index/file_index.hpp"
#include "query/scan_pool.hpp"
#include "query/substring_search.hpp"
#include "state/bookmarks.hpp"
#include "state/selection.hpp"

int search_mode = SEARCH_FUZZY;

namespace {

constexpr int KYV_MATCHES_GROWTH = 2;  // matches grows to this many times the index

// The inputs of the last rebuild: when none has changed, a rebuild gives the same list.
struct LastRebuild {
    bool valid = false;
    char query[KYV_QUERY_MAX + 1] = {};
    int search_mode = SEARCH_FUZZY;
    bool bookmarks_only = false;
    uint64_t generation = 0;
    const MatchList* list = nullptr;
    const int* matches = nullptr;
    int match_count = 0;
};

LastRebuild last_rebuild;

// Would a rebuild of st now give the list it already holds? files_mutex held.
bool kyv_is_last_list_current(const MatchList& st)
{
    const LastRebuild& last = last_rebuild;
    return last.valid && !show_bookmarks_only && !last.bookmarks_only &&
           last.search_mode == search_mode && last.generation == index_generation &&
           last.list == &st && last.matches == st.matches && last.match_count == st.match_count &&
           std::strcmp(last.query, st.query) == 0;
}

void kyv_remember_rebuild(const MatchList& st)
{
    LastRebuild& last = last_rebuild;
    last.valid = true;
    std::memcpy(last.query, st.query, sizeof last.query);
    last.search_mode = search_mode;
    last.bookmarks_only = show_bookmarks_only;
    last.generation = index_generation;
    last.list = &st;
    last.matches = st.matches;
    last.match_count = st.match_count;
}

struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};

// Fills st.matches from the whole index; files_mutex held.
void kyv_collect_matches(MatchList& st, const QuerySplit& split)
{
    st.match_count = 0;
    if (st.scanned_count == 0)
        return;
    std::unique_ptr<char, FreeDeleter> lower_search(kyv_to_lower(split.search_text));
    const bool regex = search_mode == SEARCH_REGEX && split.search_text[0] != '\0';
    char required[KYV_QUERY_MAX + 1];
    ScanSpec job;
    job.needle = lower_search.get();
    job.needle_len = std::strlen(lower_search.get());
    if (regex) {
        job.needle = required;
        job.needle_len = kyv_required_literal(split.search_text, required);
    }
    job.type_filter = split.type_filter[0] ? split.type_filter : nullptr;
    job.pattern = regex ? split.search_text : nullptr;
    job.bookmark_names = nullptr;
    BookmarkNames names;
    if (show_bookmarks_only) {
        kyv_fill_bookmark_names(&names);
        job.bookmark_names = &names;
    }
    int count = kyv_scan_index(job, st.scanned_count, st.matches);
    if (show_bookmarks_only) {
        // The tests have no side effects, so asking the bookmarks last, on the candidates
        // that are left, gives the same list. The bookmarks belong to the main thread.
        count = kyv_keep_bookmarked(st.matches, count);
    }
    st.match_count = count;
}

}  // namespace

void kyv_split_query(const char* query, QuerySplit* out)
{
    const size_t query_len = strnlen(query, KYV_QUERY_MAX);
    const char* colon = static_cast<const char*>(std::memchr(query, ':', query_len));
    const size_t text_len = colon ? static_cast<size_t>(colon - query) : query_len;
    std::memcpy(out->search_text, query, text_len);
    out->search_text[text_len] = '\0';
    out->type_filter[0] = '\0';
    if (colon) {
        const size_t filter_len = query_len - text_len;
        if (filter_len <= static_cast<size_t>(KYV_TYPE_FILTER_MAX)) {
            std::memcpy(out->type_filter, colon, filter_len);
            out->type_filter[filter_len] = '\0';
        }
    }
}

bool kyv_rebuild_match_list(MatchList& st)
{
    QuerySplit split;
    kyv_split_query(st.query, &split);
    {
        std::scoped_lock lock(files_mutex);
        kyv_selection_follow_index();
        const int scanned = file_count;
        if (scanned > st.match_capacity) {
            const int64_t wanted = std::min<int64_t>(
                static_cast<int64_t>(scanned) * KYV_MATCHES_GROWTH, INT32_MAX);
            void* grown = std::realloc(st.matches, static_cast<size_t>(wanted) * sizeof(int));
            if (!grown)
                return false;
            st.matches = static_cast<int*>(grown);
            st.match_capacity = static_cast<int>(wanted);
        }
        st.scanned_count = scanned;
        st.matches_sort_generation = index_sort_generation;
        if (!kyv_is_last_list_current(st)) {
            kyv_collect_matches(st, split);
            kyv_remember_rebuild(st);
        }
    }
    if (st.cursor >= st.match_count)
        st.cursor = st.match_count > 0 ? st.match_count - 1 : 0;
    return true;
}

void kyv_toggle_search_mode()
{
    search_mode = search_mode == SEARCH_FUZZY ? SEARCH_REGEX : SEARCH_FUZZY;
}

void kyv_forget_last_match_list()
{
    last_rebuild.valid = false;
}

bool kyv_copy_highlighted_path(const MatchList& list, std::string& out, bool files_only)
{
    std::scoped_lock lock(files_mutex);
    int position = kyv_highlighted_position(list);
    if (position < 0 || (files_only && files[position].is_dir))
        return false;
    out = files[position].path;
    return true;
}
