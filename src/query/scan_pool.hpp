// The scan of the match list: tests index entries against one query and writes the
// positions that pass, in index order. Large scans are split over a small pool of
// persistent threads that the main thread owns and waits for. Called by the match-list
// rebuild on the main thread with files_mutex held; the pool threads then read the index
// under that same hold and take no lock.
#pragma once

#include <bitset>
#include <cstddef>

constexpr size_t KYV_NAME_FILTER_BITS = size_t{1} << 14;

// The last components of the bookmarks, hashed into a bit set. An entry that is not a link
// and whose last component is a plain name resolves to a path that ends in that same name,
// so an entry whose name is not in the set cannot be bookmarked; only the rest are asked.
struct BookmarkNames {
    std::bitset<KYV_NAME_FILTER_BITS> bits;
};

// Fills names from the bookmark table (main thread).
void kyv_fill_bookmark_names(BookmarkNames* names);

// What every slice of one rebuild tests, fixed before the scan starts.
struct ScanSpec {
    const char* needle;        // the lower-cased search text, or the pattern's required text
    size_t needle_len;
    const char* type_filter;   // none when the query has no type filter
    const char* pattern;       // none in the substring form
    const BookmarkNames* bookmark_names;   // none unless only bookmarks are listed
};

// Scans positions [0, n) into out, split over the pool when it is worth it, and returns
// the number of positions written; they are contiguous and in index order.
int kyv_scan_index(const ScanSpec& job, int n, int* out);
