// The scan of the match list: tests index entries against one query and writes the
// positions that pass, in index order. Large scans are split over a small pool of
// persistent threads that the main thread owns and waits for. Called by the match-list
// rebuild on the main thread with files_mutex held; the pool threads then read the index
// under that same hold and take no lock.
#pragma once

#include <cstddef>

#include "state/bookmarks.hpp"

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
