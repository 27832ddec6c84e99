// Owns the status work list (git_queue, git_queue_count under git_queue_mutex) and the
// repository-root cache (git_root, last_check under git_root_mutex, held while the root
// command runs). Status threads of one run use it; the run's stop ends their git children.
#pragma once

#include <ctime>
#include <mutex>

constexpr int KYV_STATUS_LOOKUPS = 1000;

extern int* git_queue;
extern int git_queue_count;
extern std::mutex git_queue_mutex;
extern char git_root[4096];
extern time_t last_check;
extern std::mutex git_root_mutex;

// The clock of the root cache; tests replace it.
extern time_t (*kyv_git_clock)();
// Tests only: called by a status thread between its lookup and the store of the letter,
// with the position it looked up. None in the program.
extern void (*kyv_git_after_lookup)(int position);

// Letter for the first line of "git status --porcelain": M, ?, A, D or blank.
char kyv_status_letter(const char* line);
// Status letter of the entry at path (an index path, relative to the working directory).
char kyv_get_git_status(const char* path);
void kyv_git_worker_func();
// The status phase of a run: the first min(file_count, 1000) entries, looked up by n threads.
void kyv_run_status_phase(int n);
// Ends the git children of the current phase (the stop); reopen before the next run.
void kyv_git_stop_children();
void kyv_git_reopen_children();
