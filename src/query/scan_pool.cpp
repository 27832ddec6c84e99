// Why the scan is split as it is: large indexes are cut into slices scanned by a small pool
// of persistent threads while the main thread scans the first one and waits; each slice
// writes its positions in place and the slices are then joined up in index order. The pool
// waits on atomics, so no second mutex is ever held with files_mutex.
#include "query/scan_pool.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "index/file_index.hpp"
#include "query/pattern.hpp"
#include "query/substring_search.hpp"
#include "query/type_filter.hpp"
#include "sys/processors.hpp"

namespace {

constexpr int KYV_SCAN_SLICES_MAX = 12;        // the main thread plus up to 11 pool threads
constexpr int KYV_SCAN_PARALLEL_MIN = 32768;   // smaller indexes are scanned on one thread
constexpr int KYV_PREFETCH_AHEAD = 16;         // entries whose strings are fetched ahead
constexpr int KYV_CACHE_LINE = 64;

// The k-th position a scan tests.
inline int kyv_scan_position(const int* candidates, int first, int k)
{
    return candidates ? candidates[k] : first + k;
}

// Tests the scan's positions k in [lo, hi) with the type filter and the search and writes
// the passing ones, in order, from out on; returns how many. Writing never overtakes
// reading, so out may be candidates + lo.
int kyv_scan_slice(const ScanSpec& job, const int* candidates, int first, int lo, int hi, int* out)
{
    // Each slice compiles its own copy: the C library serialises regexec on one regex_t.
    CompiledPattern compiled;
    if (job.pattern && !kyv_compile_pattern(&compiled, job.pattern))
        return 0;   // a pattern that does not compile rejects every entry
    const FileEntry* records = job.records;
    int count = 0;
    const bool reads_path = job.pattern || job.type_filter || job.bookmark_names;
    for (int k = lo; k < hi; k++) {
        // The strings lie in arena order, not index order: ask for them early so that the
        // memory latency of one entry overlaps the search of the ones before it.
        if (k + KYV_PREFETCH_AHEAD < hi) {
            const FileEntry& ahead = records[kyv_scan_position(candidates, first, k + KYV_PREFETCH_AHEAD)];
            __builtin_prefetch(ahead.lower_path);
            __builtin_prefetch(ahead.lower_path + KYV_CACHE_LINE);
            if (reads_path && ahead.path != ahead.lower_path) {
                __builtin_prefetch(ahead.path);
                __builtin_prefetch(ahead.path + KYV_CACHE_LINE);
            }
        }
        const int i = kyv_scan_position(candidates, first, k);
        const FileEntry& entry = records[i];
        if (job.type_filter && !entry.is_dir &&
            !kyv_matches_file_type_filter(entry.path, job.type_filter))
            continue;
        if (job.pattern) {
            if ((job.needle_len > 0 &&
                 !kyv_contains_bytes(entry.lower_path, entry.path_len, job.needle,
                                     job.needle_len)) ||
                !kyv_pattern_matches(&compiled, entry.path))
                continue;
        } else if (!kyv_contains_bytes(entry.lower_path, entry.path_len, job.needle,
                                       job.needle_len)) {
            continue;
        }
        if (job.bookmark_names && !kyv_may_be_bookmarked(*job.bookmark_names, entry))
            continue;
        out[count++] = i;
    }
    kyv_free_pattern(&compiled);
    return count;
}

// The scan threads. Started on the first large rebuild and joined when the process exits;
// between rebuilds they sleep on job_epoch.
struct ScanPool {
    std::vector<std::thread> threads;
    std::atomic<uint32_t> job_epoch{0};
    std::atomic<int> remaining{0};
    std::atomic<bool> stopping{false};
    bool start_failed = false;
    // The current job, written by the main thread before it bumps job_epoch.
    const ScanSpec* job = nullptr;
    const int* candidates = nullptr;
    int first = 0;
    int bounds[KYV_SCAN_SLICES_MAX + 1] = {};
    int counts[KYV_SCAN_SLICES_MAX] = {};
    int* out = nullptr;

    ~ScanPool()
    {
        stopping.store(true, std::memory_order_release);
        job_epoch.fetch_add(1, std::memory_order_release);
        job_epoch.notify_all();
        for (std::thread& t : threads)
            t.join();
    }
};

ScanPool scan_pool;

// Body of pool thread slot: scans slice slot + 1 of every job until the pool stops.
void kyv_scan_worker_func(int slot)
{
    uint32_t seen = 0;
    for (;;) {
        uint32_t epoch;
        while ((epoch = scan_pool.job_epoch.load(std::memory_order_acquire)) == seen)
            scan_pool.job_epoch.wait(seen, std::memory_order_acquire);
        seen = epoch;
        if (scan_pool.stopping.load(std::memory_order_acquire))
            return;
        const int slice = slot + 1;
        const int lo = scan_pool.bounds[slice];
        scan_pool.counts[slice] = kyv_scan_slice(*scan_pool.job, scan_pool.candidates,
                                                 scan_pool.first, lo, scan_pool.bounds[slice + 1],
                                                 scan_pool.out + lo);
        if (scan_pool.remaining.fetch_sub(1, std::memory_order_acq_rel) == 1)
            scan_pool.remaining.notify_one();
    }
}

// The number of slices a large scan is split into: one per core, at most twelve.
int kyv_scan_slice_count()
{
    return std::clamp(kyv_usable_processor_count(), 1, KYV_SCAN_SLICES_MAX);
}

// Starts the pool threads once; false when none could be started.
bool kyv_start_scan_pool()
{
    if (!scan_pool.threads.empty())
        return true;
    if (scan_pool.start_failed)
        return false;
    const int wanted = kyv_scan_slice_count() - 1;
    for (int slot = 0; slot < wanted; slot++) {
        try {
            scan_pool.threads.emplace_back(kyv_scan_worker_func, slot);
        } catch (const std::system_error&) {
            break;
        }
    }
    scan_pool.start_failed = scan_pool.threads.empty();
    return !scan_pool.start_failed;
}

}  // namespace

int kyv_scan_index(const ScanSpec& job, const int* candidates, int first, int n, int* out)
{
    if (n <= 0)
        return 0;
    if (n < KYV_SCAN_PARALLEL_MIN || !kyv_start_scan_pool())
        return kyv_scan_slice(job, candidates, first, 0, n, out);
    const int slices = static_cast<int>(scan_pool.threads.size()) + 1;
    for (int s = 0; s <= slices; s++)
        scan_pool.bounds[s] = static_cast<int>(static_cast<int64_t>(n) * s / slices);
    scan_pool.job = &job;
    scan_pool.candidates = candidates;
    scan_pool.first = first;
    scan_pool.out = out;
    scan_pool.remaining.store(slices - 1, std::memory_order_relaxed);
    scan_pool.job_epoch.fetch_add(1, std::memory_order_release);
    scan_pool.job_epoch.notify_all();

    scan_pool.counts[0] = kyv_scan_slice(job, candidates, first, 0, scan_pool.bounds[1], out);
    int left;
    while ((left = scan_pool.remaining.load(std::memory_order_acquire)) != 0)
        scan_pool.remaining.wait(left, std::memory_order_acquire);

    // Each slice wrote from its own first position on; move them down to follow each other.
    int total = scan_pool.counts[0];
    for (int s = 1; s < slices; s++) {
        std::memmove(out + total, out + scan_pool.bounds[s],
                     static_cast<size_t>(scan_pool.counts[s]) * sizeof(int));
        total += scan_pool.counts[s];
    }
    return total;
}
