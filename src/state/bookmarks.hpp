// Owns the bookmarks (absolute resolved paths, in adding order) and show_bookmarks_only.
// Main thread only, no lock of its own; the index-facing calls run under files_mutex.
// Saved to ~/.kyv_bookmarks after every change.
#pragma once

#include <bitset>
#include <cstddef>

#include "index/file_index.hpp"

constexpr int KYV_MAX_BOOKMARKS = 100;

extern char* bookmarks[KYV_MAX_BOOKMARKS];
extern int bookmark_count;
extern bool show_bookmarks_only;

void kyv_load_bookmarks();
void kyv_save_bookmarks();
// Does path resolve (realpath) to a bookmarked path?
bool kyv_is_bookmarked(const char* path);
void kyv_add_bookmark(const char* path);
void kyv_remove_bookmark(const char* path);
void kyv_free_bookmarks();
// The same answer as kyv_is_bookmarked(entry.path) for an entry of the current index,
// without a system call for entries that are not links and not bookmarked. files_mutex held.
bool kyv_is_entry_bookmarked(const FileEntry& entry);
// The same filter over a list of index positions: keeps, in order, those whose entries are
// bookmarked and returns how many are left. One call per rebuild instead of one per entry.
// files_mutex held.
int kyv_keep_bookmarked(int* positions, int count);
constexpr size_t KYV_NAME_FILTER_BITS = size_t{1} << 14;

// The last components of the bookmarks, hashed into a bit set. An entry that is not a link
// and whose last component is a plain name resolves to a path that ends in that same name,
// so an entry whose name is not in the set cannot be bookmarked; only the rest are asked.
struct BookmarkNames {
    std::bitset<KYV_NAME_FILTER_BITS> bits;
};

// Fills names from the bookmark table (main thread).
void kyv_fill_bookmark_names(BookmarkNames* names);
// Can entry be bookmarked? False only when its name rules it out; true asks the bookmarks.
// Reads names and the entry only, so the scan threads call it while files_mutex is held for
// them.
bool kyv_may_be_bookmarked(const BookmarkNames& names, const FileEntry& entry);
// Ctrl-F.
void kyv_toggle_bookmarks_only();
