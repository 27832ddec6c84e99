// Ctrl-B (timestamped hidden copy beside a file, through cp) and Ctrl-D (delete the
// highlighted entry or the selection after a confirmation, then re-index). Paths are
// copied under files_mutex; the question, cp and the deletion run with no lock held.
#pragma once

#include <cstddef>

#include "query/match_list.hpp"

constexpr int KYV_TIMESTAMP_SIZE = 32;          // buffer of the "_%Y%m%d_%H%M%S" suffix
constexpr int KYV_DELETE_QUESTION_SIZE = 1024;  // buffer of "Delete '%s'?"

// The backup path of path for a "_%Y%m%d_%H%M%S" suffix into out (KYV_PATH_MAX bytes):
// "dir/.stem<suffix>.ext.bak", or "dir/.name<suffix>.bak" for a name without a dot; false when
// it would not fit in KYV_PATH_MAX - 1 bytes.
bool kyv_make_backup_path(const char* path, const char* suffix, char* out, size_t out_size);
// Ctrl-B: a backup beside the highlighted file, complete or absent. Only a regular file (or a
// link to one) is copied; cp writes into a fresh file made beside it, which takes the backup
// name (replacing whatever was there, never writing into it) once cp has ended with status 0
// and the copy is on disk; any failure removes that fresh file.
void kyv_backup_highlighted(const MatchList& list);
// Deletes path (relative to root_fd, reached with no link in any component) and, for a
// directory, everything below it that lies on the same mount as the directory holding it;
// never follows a link; walks by directory descriptors. 0 when all is gone, -1 at the first
// failure or at a mount point (what lies there stays, and so do the directories above it).
int kyv_recursive_delete(int root_fd, const char* path);
// remove() of path relative to root_fd, reached with no link in any component.
int kyv_remove_beneath(int root_fd, const char* path);
// Ctrl-D: asks, then deletes the marked entries or the highlighted one and re-indexes.
void kyv_delete_highlighted(const MatchList& list, int screen_rows, int screen_cols);
