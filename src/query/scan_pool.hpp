// The scan of the match list: tests index entries against one query and writes the
// positions that pass, in index order. Large scans are split over a small pool of
// persistent threads that the main thread owns and waits for. Called by the match-list
// rebuild on the main thread inside an unlocked read of the index (kyv_begin_unlocked_read):
// the records it was given do not move, and neither it nor the pool threads take a lock.
#pragma once

#include <cstddef>

#include "index/file_index.hpp"
#include "state/bookmarks.hpp"

// What every slice of one rebuild tests, fixed before the scan starts.
struct ScanSpec {
    const FileEntry* records;  // the index's records as the rebuild saw them
    const char* needle;        // the lower-cased search text, or the pattern's required text
    size_t needle_len;
    const char* type_filter;   // none when the query has no type filter
    const char* pattern;       // none in the substring form
    const BookmarkNames* bookmark_names;   // none unless only bookmarks are listed
};

// Tests n positions, candidates[0..n) when given (in index order), else first..first+n-1,
// split over the pool when it is worth it; writes those that pass to out, in order, and
// returns how many. out may be candidates itself.
int kyv_scan_index(const ScanSpec& job, const int* candidates, int first, int n, int* out);
