// The index's two sorts and the engine under them. The engine sorts in parallel, by quicksort
// that hands one side of a split to a new thread; the end-of-walk sort sorts small keys
// outside files_mutex and moves the records into their order in one hold.
#include "index/index_sort.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "index/file_index.hpp"
#include "sys/processors.hpp"

std::atomic<void (*)()> index_end_sort_hook{nullptr};

namespace {

constexpr size_t KYV_SORT_LEAF = 16384;     // ranges this small are sorted by one std::sort
constexpr int KYV_SORT_MAX_THREADS = 16;    // threads a sort spreads over at most
constexpr size_t KYV_SORT_BUCKETS_PER_THREAD = 4;  // sample sort: buckets per thread
constexpr size_t KYV_SORT_OVERSAMPLE = 32;         // sampled keys per bucket
constexpr int KYV_SORT_SAMPLE = 5;          // records sampled for a pivot
constexpr uint32_t KYV_MOVE_FIRST = uint32_t{1} << 31;  // marks the first position of a cycle
constexpr size_t KYV_MOVE_AHEAD = 16;  // moves between fetching a record and moving it

// Set while the end-of-walk sort runs: its plan of moves names positions, so Ctrl-V then
// leaves the records where they are. Under files_mutex.
bool end_sort_reading = false;

using KyvClock = std::chrono::steady_clock;

struct KyvEntryLess {
    int mode;
    bool operator()(const FileEntry& a, const FileEntry& b) const
    {
        return kyv_compare_files_in_mode(&a, &b, mode) < 0;
    }
};

// Sort keys of the end-of-walk sort: what the ordering reads, and where the record was.
struct KyvNameKey {
    const char* lower;
    uint32_t index;
    uint32_t is_dir;
};
struct KyvValueKey {
    const char* lower;
    int64_t value;  // size or mtime, by the mode
    uint32_t index;
    uint32_t is_dir;
};

// The record ordering on keys: directories first, then the mode's value, then lower_path.
template <class Key>
struct KyvKeyLess {
    int mode;
    bool operator()(const Key& a, const Key& b) const
    {
        if (a.is_dir != b.is_dir)
            return a.is_dir > b.is_dir;
        if constexpr (std::is_same_v<Key, KyvValueKey>) {
            if (a.value != b.value)
                return mode == SORT_SIZE ? a.value < b.value : a.value > b.value;
        }
        return std::strcmp(a.lower, b.lower) < 0;
    }
};

// Median of a few elements spread over the range, as a pivot value.
template <class T, class Less>
T kyv_pick_pivot(const T* a, size_t n, const Less& less)
{
    T sample[KYV_SORT_SAMPLE];
    for (int i = 0; i < KYV_SORT_SAMPLE; i++)
        sample[i] = a[(n - 1) * static_cast<size_t>(i) / (KYV_SORT_SAMPLE - 1)];
    std::sort(sample, sample + KYV_SORT_SAMPLE, less);
    return sample[KYV_SORT_SAMPLE / 2];
}

// Quicksort in place that hands one side of each split to a new thread while it has
// threads to spare, and leaves small ranges to std::sort. A cancel request stops it early
// (the range is then in no particular order). depth_left bounds the splits: past it the
// range goes to std::sort, which is n log n whatever the data.
template <class T, class Less>
void kyv_sort_range(T* a, size_t n, const Less& less, int threads, int depth_left,
                    const std::atomic<bool>* cancel)
{
    while (n > KYV_SORT_LEAF && depth_left > 0) {
        if (cancel && cancel->load(std::memory_order_relaxed))
            return;
        depth_left--;
        T pivot = kyv_pick_pivot(a, n, less);
        T* end = a + n;
        T* lower_end = std::partition(a, end, [&](const T& e) { return less(e, pivot); });
        T* upper_begin =
            std::partition(lower_end, end, [&](const T& e) { return !less(pivot, e); });
        size_t lower_n = static_cast<size_t>(lower_end - a);
        size_t upper_n = static_cast<size_t>(end - upper_begin);
        if (threads > 1) {
            int side = threads / 2;
            std::thread helper;
            try {
                helper = std::thread(kyv_sort_range<T, Less>, a, lower_n, std::cref(less), side,
                                     depth_left, cancel);
            } catch (const std::system_error&) {
                kyv_sort_range(a, lower_n, less, 1, depth_left, cancel);
            }
            kyv_sort_range(upper_begin, upper_n, less, threads - side, depth_left, cancel);
            if (helper.joinable())
                helper.join();
            return;
        }
        // One thread: recurse into the smaller side, loop on the larger.
        if (lower_n < upper_n) {
            kyv_sort_range(a, lower_n, less, 1, depth_left, cancel);
            a = upper_begin;
            n = upper_n;
        } else {
            kyv_sort_range(upper_begin, upper_n, less, 1, depth_left, cancel);
            n = lower_n;
        }
    }
    if (cancel && cancel->load(std::memory_order_relaxed))
        return;
    std::sort(a, a + n, less);
}

int kyv_sort_threads()
{
    return std::clamp(kyv_usable_processor_count(), 1, KYV_SORT_MAX_THREADS);
}

int kyv_sort_depth(size_t n)
{
    int depth = 0;
    while (n > 1) {
        n >>= 1;
        depth++;
    }
    return 2 * depth;
}

// Sorts n elements with one ordering throughout.
template <class T, class Less>
void kyv_sort_array(T* a, size_t n, const Less& less, const std::atomic<bool>* cancel)
{
    if (n < 2)
        return;
    int threads = n > KYV_SORT_LEAF ? kyv_sort_threads() : 1;
    kyv_sort_range(a, n, less, threads, kyv_sort_depth(n), cancel);
}

// Runs body(t) for t in [0, threads) on threads of its own (the caller's is one of them);
// a thread that cannot be started leaves its share to the caller.
template <class Body>
void kyv_run_parallel(int threads, const Body& body)
{
    std::vector<std::thread> helpers;
    std::vector<int> inline_parts;
    for (int t = 1; t < threads; t++) {
        try {
            helpers.emplace_back([&body, t] { body(t); });
        } catch (const std::system_error&) {
            inline_parts.push_back(t);
        }
    }
    body(0);
    for (int t : inline_parts)
        body(t);
    for (std::thread& h : helpers)
        h.join();
}

// Sample sort for the end-of-walk keys: splitters from an even sample cut the keys into
// buckets, the threads find each key's bucket (the comparisons), the keys are moved into
// their buckets in place, and the buckets are then sorted at once on all threads. Unlike a
// parallel quicksort, no comparison pass over all keys runs on one thread. Keys equal to a
// splitter all go to the same bucket, so the order is the one a single sort gives. False
// once cancelled.
template <class T, class Less>
bool kyv_sample_sort(std::vector<T>& keys, const Less& less, int threads,
                     const std::atomic<bool>* cancel)
{
    const size_t n = keys.size();
    if (threads < 2 || n <= KYV_SORT_LEAF) {
        std::sort(keys.begin(), keys.end(), less);
        return true;
    }
    const size_t buckets = static_cast<size_t>(threads) * KYV_SORT_BUCKETS_PER_THREAD;
    std::vector<T> sample;
    const size_t sampled = buckets * KYV_SORT_OVERSAMPLE;
    for (size_t i = 0; i < sampled; i++)
        sample.push_back(keys[(n - 1) * i / (sampled - 1)]);
    std::sort(sample.begin(), sample.end(), less);
    std::vector<T> splitters;
    for (size_t b = 1; b < buckets; b++)
        splitters.push_back(sample[b * sampled / buckets]);

    const auto tcount = static_cast<size_t>(threads);
    std::vector<uint16_t> bucket_of(n);
    std::vector<size_t> bucket_counts(tcount * buckets, 0);
    auto chunk = [&](size_t t, size_t& lo, size_t& hi) {
        lo = n * t / tcount;
        hi = n * (t + 1) / tcount;
    };
    kyv_run_parallel(threads, [&](int t) {
        size_t lo, hi;
        chunk(static_cast<size_t>(t), lo, hi);
        size_t* counts = &bucket_counts[static_cast<size_t>(t) * buckets];
        for (size_t i = lo; i < hi; i++) {
            auto b = static_cast<size_t>(
                std::upper_bound(splitters.begin(), splitters.end(), keys[i], less) -
                splitters.begin());
            bucket_of[i] = static_cast<uint16_t>(b);
            counts[b]++;
        }
    });
    if (cancel && cancel->load())
        return false;
    // The buckets' bounds; then the keys are dealt into them in place, one cycle of moves
    // at a time (no second array of keys: the end of the walk is the index's peak memory).
    std::vector<size_t> bucket_start(buckets + 1, 0);
    for (size_t b = 0; b < buckets; b++) {
        size_t c = 0;
        for (size_t t = 0; t < tcount; t++)
            c += bucket_counts[t * buckets + b];
        bucket_start[b + 1] = bucket_start[b] + c;
    }
    std::vector<size_t> head(bucket_start.begin(), bucket_start.end() - 1);
    for (size_t b = 0; b < buckets; b++) {
        while (head[b] < bucket_start[b + 1]) {
            const size_t i = head[b];
            size_t carried_bucket = bucket_of[i];
            if (carried_bucket == b) {
                head[b]++;
                continue;
            }
            T carried = keys[i];
            while (carried_bucket != b) {
                const size_t j = head[carried_bucket]++;
                std::swap(carried, keys[j]);
                size_t displaced = bucket_of[j];
                bucket_of[j] = static_cast<uint16_t>(carried_bucket);
                carried_bucket = displaced;
            }
            keys[i] = carried;
            bucket_of[i] = static_cast<uint16_t>(b);
            head[b]++;
        }
    }
    bucket_of = std::vector<uint16_t>();
    std::atomic<size_t> next_bucket{0};
    kyv_run_parallel(threads, [&](int) {
        for (size_t b; (b = next_bucket.fetch_add(1)) < buckets;) {
            if (cancel && cancel->load(std::memory_order_relaxed))
                return;
            std::sort(keys.begin() + static_cast<std::ptrdiff_t>(bucket_start[b]),
                      keys.begin() + static_cast<std::ptrdiff_t>(bucket_start[b + 1]), less);
        }
    });
    return !(cancel && cancel->load());
}

// Sorts n records with one mode throughout.
void kyv_sort_records(FileEntry* a, size_t n, int mode)
{
    kyv_sort_array(a, n, KyvEntryLess{mode}, nullptr);
}

enum KyvOrderResult { KYV_ORDER_READY, KYV_ORDER_CANCELLED, KYV_ORDER_NO_MEMORY };

// Takes the sort keys of the records under the lock (their count and generation with them),
// sorts the keys outside it and leaves in source, for each sorted position, where its record
// was.
template <class Key>
KyvOrderResult kyv_sorted_sources(int mode, size_t& count, uint64_t& generation,
                                  const std::atomic<bool>* cancel, std::vector<uint32_t>& source)
{
    std::vector<Key> keys;
    {
        std::scoped_lock lock(files_mutex);
        KyvClock::time_point start = KyvClock::now();
        count = static_cast<size_t>(file_count);
        generation = index_generation;
        try {
            keys.resize(count);
        } catch (const std::bad_alloc&) {
            return KYV_ORDER_NO_MEMORY;
        }
        // Spread over the sort's threads: they read the records under this hold.
        const int threads = count > KYV_SORT_LEAF ? kyv_sort_threads() : 1;
        kyv_run_parallel(threads, [&](int t) {
            const size_t hi = count * static_cast<size_t>(t + 1) / static_cast<size_t>(threads);
            for (size_t i = count * static_cast<size_t>(t) / static_cast<size_t>(threads); i < hi; i++) {
                const FileEntry& e = files[i];
                Key& k = keys[i];
                k.lower = e.lower_path;
                k.index = static_cast<uint32_t>(i);
                k.is_dir = e.is_dir ? 1 : 0;
                if constexpr (std::is_same_v<Key, KyvValueKey>)
                    k.value = mode == SORT_SIZE ? e.size : e.mtime;
            }
        });
        kyv_note_lock_hold(start);
    }
    if (void (*hook)() = index_end_sort_hook.load())
        hook();
    try {
        if (!kyv_sample_sort(keys, KyvKeyLess<Key>{mode}, kyv_sort_threads(), cancel))
            return KYV_ORDER_CANCELLED;
    } catch (const std::bad_alloc&) {
        // No room for the buckets: one sort in place, on this thread.
        kyv_sort_array(keys.data(), keys.size(), KyvKeyLess<Key>{mode}, cancel);
    }
    if (cancel && cancel->load())
        return KYV_ORDER_CANCELLED;
    try {
        source.resize(count);
    } catch (const std::bad_alloc&) {
        return KYV_ORDER_NO_MEMORY;
    }
    for (size_t d = 0; d < count; d++)
        source[d] = keys[d].index;
    return KYV_ORDER_READY;
}

// Turns source (for each sorted position, where its record is) into the moves that sort the
// records in place: each cycle of two or more positions, the first marked, in the order its
// holes are filled. source is spent.
void kyv_plan_moves(std::vector<uint32_t>& source, std::vector<uint32_t>& moves)
{
    size_t n = source.size();
    for (size_t first = 0; first < n; first++) {
        uint32_t next = source[first];
        if ((next & KYV_MOVE_FIRST) || next == first)
            continue;
        moves.push_back(static_cast<uint32_t>(first) | KYV_MOVE_FIRST);
        source[first] |= KYV_MOVE_FIRST;
        while (next != first) {
            moves.push_back(next);
            uint32_t after = source[next];
            source[next] |= KYV_MOVE_FIRST;
            next = after;
        }
    }
}

// Fetches the record at i into the cache ahead of its move.
void kyv_prefetch_record(const FileEntry* a, uint32_t i)
{
    const char* p = reinterpret_cast<const char*>(a + i);
    __builtin_prefetch(p, 1);
    __builtin_prefetch(p + sizeof(FileEntry) - 1, 1);
}

// Carries out the planned moves: per cycle, the first record is held while each hole takes
// the record the plan names next. The positions are known in advance, so the records are
// fetched well ahead of their moves. Called with files_mutex held.
void kyv_apply_moves(FileEntry* a, const std::vector<uint32_t>& moves)
{
    size_t m = moves.size();
    size_t i = 0;
    for (size_t j = 0; j < std::min(m, KYV_MOVE_AHEAD); j++)
        kyv_prefetch_record(a, moves[j] & ~KYV_MOVE_FIRST);
    while (i < m) {
        uint32_t first = moves[i] & ~KYV_MOVE_FIRST;
        FileEntry carried = a[first];
        uint32_t hole = first;
        for (i++; i < m && !(moves[i] & KYV_MOVE_FIRST); i++) {
            if (i + KYV_MOVE_AHEAD < m)
                kyv_prefetch_record(a, moves[i + KYV_MOVE_AHEAD] & ~KYV_MOVE_FIRST);
            uint32_t from = moves[i];
            a[hole] = a[from];
            hole = from;
        }
        a[hole] = carried;
    }
}


}  // namespace

void kyv_sort_files()
{
    int mode = sort_mode.load();
    std::unique_lock lock(files_mutex);
    kyv_wait_for_unlocked_reads(lock);
    if (end_sort_reading)
        return;
    KyvClock::time_point start = KyvClock::now();
    kyv_sort_records(files, static_cast<size_t>(file_count), mode);
    index_generation++;
    index_sort_generation++;
    kyv_note_lock_hold(start);
}

namespace {

// Sets the end-of-walk sort's flag; the sort clears it in the hold that ends it, so a
// Ctrl-V after that hold sorts by itself. Cleared here on the other ways out.
class KyvEndSortReading {
public:
    KyvEndSortReading()
    {
        std::scoped_lock lock(files_mutex);
        end_sort_reading = true;
    }
    ~KyvEndSortReading()
    {
        if (!set_)
            return;
        std::scoped_lock lock(files_mutex);
        end_sort_reading = false;
    }
    // Called with files_mutex held.
    void clear_locked()
    {
        end_sort_reading = false;
        set_ = false;
    }
    KyvEndSortReading(const KyvEndSortReading&) = delete;
    KyvEndSortReading& operator=(const KyvEndSortReading&) = delete;

private:
    bool set_ = true;
};

}  // namespace

// A Ctrl-V meanwhile leaves the records alone (see kyv_sort_files) and an append changes the
// generation: either way the sort starts again, by the mode then in force.
bool kyv_sort_files_at_walk_end(const std::atomic<bool>* cancel)
{
    KyvEndSortReading reading;
    for (;;) {
        if (cancel && cancel->load())
            return false;
        int mode = sort_mode.load();
        size_t count = 0;
        uint64_t generation = 0;
        std::vector<uint32_t> source;
        KyvOrderResult result =
            mode == SORT_NAME
                ? kyv_sorted_sources<KyvNameKey>(mode, count, generation, cancel, source)
                : kyv_sorted_sources<KyvValueKey>(mode, count, generation, cancel, source);
        if (result == KYV_ORDER_CANCELLED)
            return false;
        std::vector<uint32_t> moves;
        if (result == KYV_ORDER_READY) {
            try {
                moves.reserve(count);
            } catch (const std::bad_alloc&) {
                result = KYV_ORDER_NO_MEMORY;
            }
        }
        if (result == KYV_ORDER_NO_MEMORY) {
            // No room for the keys: sort in place under the lock instead.
            std::unique_lock lock(files_mutex);
            kyv_wait_for_unlocked_reads(lock);
            KyvClock::time_point start = KyvClock::now();
            kyv_sort_records(files, static_cast<size_t>(file_count), sort_mode.load());
            reading.clear_locked();
            index_generation++;
            index_sort_generation++;
            kyv_note_lock_hold(start);
            return true;
        }
        kyv_plan_moves(source, moves);
        source = std::vector<uint32_t>();
        std::unique_lock lock(files_mutex);
        kyv_wait_for_unlocked_reads(lock);
        KyvClock::time_point start = KyvClock::now();
        if (index_generation == generation && static_cast<size_t>(file_count) == count &&
            sort_mode.load() == mode) {
            kyv_apply_moves(files, moves);
            reading.clear_locked();
            index_generation++;
            index_sort_generation++;
            kyv_note_lock_hold(start);
            return true;
        }
        kyv_note_lock_hold(start);
    }
}

