// Owns the directory ring and the run: dir_queue, queue_head, queue_tail, queue_count,
// active_workers (it counts directories pending or being read, not threads) and
// producer_finished, all under queue_mutex with queue_cond; the run flags are atomics.
// Only the main thread starts, restarts and stops runs; a stop is cooperative and joins all.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

constexpr int KYV_QUEUE_SIZE = 2048;

extern char* dir_queue[KYV_QUEUE_SIZE];
extern int queue_head;
extern int queue_tail;
extern int queue_count;
extern int active_workers;
extern bool producer_finished;
extern std::mutex queue_mutex;
extern std::condition_variable queue_cond;

extern std::thread indexing_thread;
extern std::atomic<bool> indexing_started;
extern std::atomic<bool> indexing_complete;
// Off in the walk benchmark: the run ends after its sort.
extern std::atomic<bool> indexing_status_phase_enabled;
// Tests and benchmarks only: when above 0, a run starts this many walkers.
extern std::atomic<int> indexing_worker_override;

// Puts a copy of path on the ring, counted as pending; false when the ring is full (the caller
// keeps the directory) or the run is stopping. A path that cannot be copied is left out (true:
// nothing to keep).
bool kyv_enqueue_dir(const char* path);
// Takes the oldest pending path (owned by the caller); waits while the ring is empty and
// directories are still being read (or the seed is not placed yet); none once the walk is over
// or the run is stopping.
char* kyv_dequeue_dir();
// Walker: reads directories until the walk is over or the run stops.
void kyv_indexing_worker_func();
// Coordinator: starts the walkers, seeds the walk, waits for it to end, sorts, runs the status
// phase and marks the run complete. A stop cuts it short at every step.
void kyv_indexing_thread_func();
// Walkers and status threads for a count of usable processors: 2 to 16 as they are, more
// than 16 gives 16, and 1 or an unknown count (0 or below) gives 4.
int kyv_worker_count(long usable);
// The directory the current run walks, as the descriptor the run holds (-1 when none);
// main thread, valid until the next start or restart. Index paths are relative to it.
int kyv_run_root_fd();

// Starts a run on the working directory; a run still going is stopped and cleared first.
void kyv_start_indexing();
// Stops the current run, empties the ring and the index and starts a new run on ".".
void kyv_restart_indexing();
// Stops the current run for good and frees the paths still on the ring.
void kyv_stop_indexing();
