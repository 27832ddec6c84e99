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
constexpr int KYV_MATCHES_SHRINK = 8;  // and shrinks back once it is this many times larger

struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};

// Is this list the one the last rebuild left, untouched since? files_mutex held.
bool kyv_is_last_list(const MatchList& st)
{
    const LastRebuild& last = st.last;
    return last.valid && last.matches == st.matches &&
           last.match_count == st.match_count && last.search_mode == search_mode &&
           last.bookmarks_only == show_bookmarks_only;
}

// Would a rebuild of st now give the list it already holds? files_mutex held.
bool kyv_is_last_list_current(const MatchList& st)
{
    const LastRebuild& last = st.last;
    return kyv_is_last_list(st) && !show_bookmarks_only &&
           last.generation == index_generation && std::strcmp(last.query, st.query) == 0;
}

// Does every entry that passes split also pass the last rebuild's query, in an index that
// has since only gained records? Then the new list is the old one narrowed, plus whatever
// the gained records add. Substring searches only: a longer regular expression may match
// more. The bookmarks may change while only they are listed, so that list is rebuilt whole.
// files_mutex held.
bool kyv_narrows_last_list(const MatchList& st, const QuerySplit& split, const char* lower_search)
{
    const LastRebuild& last = st.last;
    if (!kyv_is_last_list(st) || search_mode != SEARCH_FUZZY || show_bookmarks_only ||
        last.sort_generation != index_sort_generation || last.scanned > file_count ||
        std::strcmp(last.split.type_filter, split.type_filter) != 0)
        return false;
    std::unique_ptr<char, FreeDeleter> last_lower(kyv_to_lower(last.split.search_text));
    return std::strstr(lower_search, last_lower.get()) != nullptr;
}

void kyv_remember_rebuild(MatchList& st, const QuerySplit& split, uint64_t generation,
                          uint64_t sort_generation)
{
    LastRebuild& last = st.last;
    last.valid = true;
    std::memcpy(last.query, st.query, sizeof last.query);
    last.split = split;
    last.search_mode = search_mode;
    last.bookmarks_only = show_bookmarks_only;
    last.generation = generation;
    last.sort_generation = sort_generation;
    last.scanned = st.scanned_count;
    last.matches = st.matches;
    last.match_count = st.match_count;
}

// Makes room in st.matches for a whole index of scanned records, and gives back most of a
// list far larger than the index (a small directory after a large one). False when it
// cannot grow.
bool kyv_size_matches(MatchList& st, int scanned)
{
    int64_t wanted = -1;
    if (scanned > st.match_capacity)
        wanted = std::min<int64_t>(static_cast<int64_t>(scanned) * KYV_MATCHES_GROWTH, INT32_MAX);
    else if (st.match_capacity > KYV_INITIAL_MATCHES &&
             st.match_capacity / KYV_MATCHES_SHRINK > scanned)
        wanted = std::max<int64_t>(KYV_INITIAL_MATCHES,
                                   static_cast<int64_t>(scanned) * KYV_MATCHES_GROWTH);
    if (wanted < 0)
        return true;
    void* resized = std::realloc(st.matches, static_cast<size_t>(wanted) * sizeof(int));
    if (!resized)
        return scanned <= st.match_capacity;
    st.matches = static_cast<int*>(resized);
    st.match_capacity = static_cast<int>(wanted);
    st.match_count = std::min(st.match_count, st.match_capacity);
    return true;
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

    std::unique_lock lock(files_mutex);
    kyv_selection_follow_index();
    const int scanned = file_count;
    if (!kyv_size_matches(st, scanned))
        return false;
    const uint64_t generation = index_generation;
    const uint64_t sort_generation = index_sort_generation;
    if (!kyv_is_last_list_current(st)) {
        const bool narrows = kyv_narrows_last_list(st, split, lower_search.get());
        const int from = narrows ? st.last.scanned : 0;
        const int kept = narrows ? st.match_count : 0;
        job.records = files;
        kyv_begin_unlocked_read();
        lock.unlock();
        int count = 0;
        if (kept > 0)
            count = kyv_scan_index(job, st.matches, 0, kept, st.matches);
        count += kyv_scan_index(job, nullptr, from, scanned - from, st.matches + count);
        lock.lock();
        if (show_bookmarks_only) {
            // The tests have no side effects, so asking the bookmarks last, on the candidates
            // that are left, gives the same list. The bookmarks belong to the main thread.
            count = kyv_keep_bookmarked(st.matches, count);
        }
        kyv_end_unlocked_read();
        st.match_count = count;
        st.scanned_count = scanned;
        kyv_remember_rebuild(st, split, generation, sort_generation);
    }
    st.scanned_count = scanned;
    st.matches_sort_generation = sort_generation;
    lock.unlock();
    if (st.cursor >= st.match_count)
        st.cursor = st.match_count > 0 ? st.match_count - 1 : 0;
    return true;
}

void kyv_toggle_search_mode()
{
    search_mode = search_mode == SEARCH_FUZZY ? SEARCH_REGEX : SEARCH_FUZZY;
}

void kyv_forget_last_match_list(MatchList& list)
{
    list.last.valid = false;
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
