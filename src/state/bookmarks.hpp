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

// Fills the table from ~/.kyv_bookmarks, at most 100 lines, each taken unchanged.
void kyv_load_bookmarks();
// Rewrites ~/.kyv_bookmarks from the table; the old file stays whole if that fails.
void kyv_save_bookmarks();
// Does path resolve (realpath) to a bookmarked path?
bool kyv_is_bookmarked(const char* path);
// Bookmarks what path resolves to, unless it already is, the table is full or the resolved
// path holds a line feed, which the one-path-per-line file cannot keep.
void kyv_add_bookmark(const char* path);
// Removes the first bookmark of what path resolves to, keeping the order of the rest.
void kyv_remove_bookmark(const char* path);
// Frees the entries at process end.
void kyv_free_bookmarks();

// The rule for an entry of the index, which Ctrl-S, the row marks and the bookmarks-only
// list all follow. An entry stands for what its path resolves to (realpath). An entry that
// the run recorded as no symbolic link stands only for the file the run found: its path
// must resolve, with no link on the way, to the working directory followed by the path as
// it reads. One that no longer does (a directory on the way, or the entry itself, replaced
// by a link since) counts, like a file deleted since, as gone until the next run: it shows
// no mark, and Ctrl-S leaves the table as it is. The working directory is asked each time,
// so a run whose directory was renamed keeps its entries. Writes the path to bookmark into
// out (KYV_PATH_MAX bytes); false when the entry stands for nothing.
bool kyv_entry_bookmark_path(const FileEntry& entry, char* out);
// The rule asked through the file system: is what entry stands for bookmarked?
bool kyv_is_entry_bookmarked_by_rule(const FileEntry& entry);
// The same answer without a system call for most entries that are not bookmarked: a byte
// lookup built for the table and the working directory, asked again for every call. For
// an entry of the current index, files_mutex held.
bool kyv_is_entry_bookmarked(const FileEntry& entry);
// The same test over a list of index positions: keeps, in order, those whose entries are
// bookmarked and returns how many are left. One call per rebuild instead of one per entry.
// files_mutex held.
int kyv_keep_bookmarked(int* positions, int count);
constexpr size_t KYV_NAME_FILTER_BITS = size_t{1} << 14;

// The last components of the bookmarks, hashed into a bit set. By the rule above, an entry
// recorded as no link whose last component is a plain name stands only for a path that ends
// in that same name, so an entry whose name is not in the set cannot be bookmarked; only the
// rest are asked.
struct BookmarkNames {
    std::bitset<KYV_NAME_FILTER_BITS> bits;
};

// Fills names from the bookmark table (main thread).
void kyv_fill_bookmark_names(BookmarkNames* names);
// Can entry be bookmarked? False only when its name rules it out; true asks the bookmarks.
// Reads names and the entry only, so the scan threads call it while files_mutex is held for
// them.
bool kyv_may_be_bookmarked(const BookmarkNames& names, const FileEntry& entry);
// Ctrl-S on an entry: removes the bookmark of what it stands for, or adds one; an entry that
// stands for nothing changes nothing. files_mutex held.
void kyv_toggle_entry_bookmark(const FileEntry& entry);
// Ctrl-F.
void kyv_toggle_bookmarks_only();
