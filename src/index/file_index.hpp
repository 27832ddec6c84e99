// Owns the index: files, file_count, file_capacity, the per-run string arena, the index
// root and the generation counters. files_mutex guards all of them and every field of every
// entry, except that between kyv_begin_unlocked_read and its end the main thread's scan
// reads the records it saw without the lock (records never move then). Walkers append in batches; the coordinator and the main thread sort (index_sort);
// only the main thread resets and frees. Entry strings keep their address until the reset
// or the free.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "sys/limits.hpp"

constexpr int KYV_BATCH_SIZE = 128;  // records a walker hands over at once
// Names the walk never indexes, nor anything below them (exact, case-sensitive).
constexpr const char* KYV_EXCLUDED_NAMES[] = {".git", "node_modules", ".venv", "venv", "env"};

enum SortMode { SORT_NAME = 0, SORT_SIZE = 1, SORT_DATE = 2 };

struct FileEntry {
    const char* path;        // "./..." relative to index_root, as the walker built it
    const char* lower_path;  // path with A-Z folded; shares path's bytes when it has no capitals
    int64_t size;            // st_size from lstat
    int64_t mtime;           // st_mtime from lstat
    int32_t is_dir;          // lstat says directory (a link never is)
    char git_status;         // ' ', 'M', '?', 'A' or 'D'
    bool is_link;            // lstat says symbolic link
    uint16_t path_len;       // strlen(path)
};

extern FileEntry* files;
extern int file_count;
extern int file_capacity;
extern std::mutex files_mutex;

// Written by the main thread (Ctrl-V); a sort reads it once and keeps that mode throughout.
extern std::atomic<int> sort_mode;

// Bumped under files_mutex: any change (append, sort, reset, status letter); sorts and
// resets; resets only. Readers compare them to learn what moved since they last looked.
extern uint64_t index_generation;
extern uint64_t index_sort_generation;
extern uint64_t index_reset_generation;

// Physical working directory the run's paths are relative to (set at reset and at start).
extern char index_root[KYV_PATH_MAX];

// Bump allocator of one walker over arena chunks that the index owns until its reset.
// A reset takes the arena's chunk away; the arena then starts a new chunk on its next copy
// (it must not be in use on another thread while the index is reset).
class EntryArena {
public:
    // A NUL-terminated copy of len bytes of s, alive until the index is reset or freed.
    char* copy(const char* s, size_t len);

private:
    char* next_ = nullptr;
    size_t left_ = 0;
    uint64_t epoch_ = 0;  // the reset count when the current chunk was taken
};

// Builds a record from a path and its lstat result, its strings in the arena.
void kyv_make_entry(FileEntry* entry, EntryArena& arena, const char* path, size_t len,
                    const struct stat& st);

// Appends count records (strings already in the arena) at the end of the index, making room
// for twice what is needed when they do not fit; no room ends the process. Records already in
// the index keep their address. No lock for 0 records.
void kyv_add_files_batch(const FileEntry* batch, int count);
// A scan of the records [0, file_count as it was) outside files_mutex, between these two
// calls, each made with files_mutex held: meanwhile records are appended but none moves
// and none changes besides its git_status.
void kyv_begin_unlocked_read();
void kyv_end_unlocked_read();
// Waits, files_mutex held by lock, until no such scan is running: whatever moves records
// (a sort) calls it first.
void kyv_wait_for_unlocked_reads(std::unique_lock<std::mutex>& lock);
// Order: directories first, then the mode, then the path with A-Z folded; kyv_compare_files in
// the mode in force right now.
int kyv_compare_files(const FileEntry* a, const FileEntry* b);
// Negative when a goes first under mode, positive when b does, 0 when they tie.
int kyv_compare_files_in_mode(const FileEntry* a, const FileEntry* b, int mode);
// A malloc'd copy of s with A-Z folded, or none for none; "strdup" is fatal.
char* kyv_to_lower(const char* s);
// Empties the index and its arena, gives their memory back, and records root as the new
// index root.
void kyv_reset_files(const char* root);
// Frees the index at process end.
void kyv_free_files();
// Longest single hold of files_mutex by kyv_add_files_batch and the sorts, in ns (bench).
extern std::atomic<int64_t> index_max_lock_ns;
// Records a hold of files_mutex that began at start in index_max_lock_ns if it is the longest.
void kyv_note_lock_hold(std::chrono::steady_clock::time_point start);
