#include "index/file_index.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "sys/terminal.hpp"

FileEntry* files = nullptr;
int file_count = 0;
int file_capacity = 0;
constinit std::mutex files_mutex;

std::atomic<int> sort_mode{SORT_NAME};

uint64_t index_generation = 0;
uint64_t index_sort_generation = 0;
uint64_t index_reset_generation = 0;

char index_root[KYV_PATH_MAX];

std::atomic<int64_t> index_max_lock_ns{0};
std::atomic<void (*)()> index_end_sort_hook{nullptr};

namespace {

// Each arena chunk starts with this header; the chunks of the index form a list.
struct ArenaChunk {
    ArenaChunk* next;
};

constexpr size_t KYV_ARENA_CHUNK_SIZE = size_t{1} << 20;  // bytes per arena chunk
constexpr size_t KYV_SORT_LEAF = 16384;     // ranges this small are sorted by one std::sort
constexpr int KYV_SORT_MAX_THREADS = 8;     // threads a sort spreads over at most
constexpr int KYV_SORT_SAMPLE = 5;          // records sampled for a pivot
constexpr uint32_t KYV_MOVE_FIRST = uint32_t{1} << 31;  // marks the first position of a cycle
constexpr size_t KYV_MOVE_AHEAD = 16;  // moves between fetching a record and moving it

// Chunks handed out to walkers' arenas since the last reset; under files_mutex.
ArenaChunk* arena_chunks = nullptr;
// Counts resets and frees, so an arena can tell that its chunk is gone.
std::atomic<uint64_t> arena_epoch{1};
// Set while the end-of-walk sort runs: its plan of moves names positions, so Ctrl-V then
// leaves the records where they are. Under files_mutex.
bool end_sort_reading = false;

using KyvClock = std::chrono::steady_clock;

// Records a hold of files_mutex that began at start, if it is the longest yet.
void kyv_note_lock_hold(KyvClock::time_point start)
{
    int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(KyvClock::now() - start)
                     .count();
    int64_t seen = index_max_lock_ns.load(std::memory_order_relaxed);
    while (ns > seen && !index_max_lock_ns.compare_exchange_weak(seen, ns))
        ;
}

// True when the path holds a capital A to Z.
bool kyv_has_capital(const char* s, size_t len)
{
    for (size_t i = 0; i < len; i++)
        if (s[i] >= 'A' && s[i] <= 'Z')
            return true;
    return false;
}

// Folds A to Z in place; every other byte stays.
void kyv_fold_ascii(char* s, size_t len)
{
    for (size_t i = 0; i < len; i++)
        if (s[i] >= 'A' && s[i] <= 'Z')
            s[i] = static_cast<char>(s[i] - 'A' + 'a');
}

// Frees a detached chunk list.
void kyv_free_chunks(ArenaChunk* chunk)
{
    while (chunk) {
        ArenaChunk* next = chunk->next;
        std::free(chunk);
        chunk = next;
    }
}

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
    unsigned hw = std::thread::hardware_concurrency();
    if (hw == 0)
        return 1;
    return std::min(static_cast<int>(hw), KYV_SORT_MAX_THREADS);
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
        for (size_t i = 0; i < count; i++) {
            const FileEntry& e = files[i];
            Key& k = keys[i];
            k.lower = e.lower_path;
            k.index = static_cast<uint32_t>(i);
            k.is_dir = e.is_dir ? 1 : 0;
            if constexpr (std::is_same_v<Key, KyvValueKey>)
                k.value = mode == SORT_SIZE ? e.size : e.mtime;
        }
        kyv_note_lock_hold(start);
    }
    if (void (*hook)() = index_end_sort_hook.load())
        hook();
    kyv_sort_array(keys.data(), count, KyvKeyLess<Key>{mode}, cancel);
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

// A NUL-terminated copy of len bytes of s, in a chunk the index owns until its reset.
char* EntryArena::copy(const char* s, size_t len)
{
    size_t need = len + 1;
    uint64_t epoch = arena_epoch.load(std::memory_order_acquire);
    if (need > left_ || epoch_ != epoch) {
        size_t size = std::max(KYV_ARENA_CHUNK_SIZE, need + sizeof(ArenaChunk));
        auto* chunk = static_cast<ArenaChunk*>(std::malloc(size));
        if (!chunk)
            kyv_fatal("malloc");
        {
            std::scoped_lock lock(files_mutex);
            chunk->next = arena_chunks;
            arena_chunks = chunk;
        }
        next_ = reinterpret_cast<char*>(chunk + 1);
        left_ = size - sizeof(ArenaChunk);
        epoch_ = epoch;
    }
    char* out = next_;
    std::memcpy(out, s, len);
    out[len] = '\0';
    next_ += need;
    left_ -= need;
    return out;
}

// Fills a record from a path and its lstat result; lower_path shares path's bytes when the
// path has no capital letter.
void kyv_make_entry(FileEntry* entry, EntryArena& arena, const char* path, size_t len,
                    const struct stat& st)
{
    char* own = arena.copy(path, len);
    entry->path = own;
    if (kyv_has_capital(own, len)) {
        char* lower = arena.copy(own, len);
        kyv_fold_ascii(lower, len);
        entry->lower_path = lower;
    } else {
        entry->lower_path = own;
    }
    entry->size = st.st_size;
    entry->mtime = st.st_mtim.tv_sec;
    entry->is_dir = S_ISDIR(st.st_mode) ? 1 : 0;
    entry->git_status = ' ';
    entry->is_link = S_ISLNK(st.st_mode);
    entry->path_len = static_cast<uint16_t>(std::min<size_t>(len, UINT16_MAX));
}

// Appends count records at the end of the index, growing it to twice what is needed when
// they do not fit; a failed resize ends the process.
void kyv_add_files_batch(const FileEntry* batch, int count)
{
    if (count <= 0)
        return;
    bool failed = false;
    {
        std::scoped_lock lock(files_mutex);
        KyvClock::time_point start = KyvClock::now();
        int64_t needed = static_cast<int64_t>(file_count) + count;
        if (needed > file_capacity) {
            int64_t capacity = std::min<int64_t>(2 * needed, INT_MAX);
            void* grown = nullptr;
            if (needed <= INT_MAX)
                grown = std::realloc(files, static_cast<size_t>(capacity) * sizeof(FileEntry));
            else
                errno = ENOMEM;
            if (!grown) {
                failed = true;
            } else {
                files = static_cast<FileEntry*>(grown);
                file_capacity = static_cast<int>(capacity);
            }
        }
        if (!failed) {
            std::memcpy(files + file_count, batch, static_cast<size_t>(count) * sizeof(FileEntry));
            file_count += count;
            index_generation++;
            kyv_note_lock_hold(start);
        }
    }
    if (failed)
        kyv_fatal("realloc failed");
}

// Negative when a goes first under mode, positive when b does, 0 when they tie.
int kyv_compare_files_in_mode(const FileEntry* a, const FileEntry* b, int mode)
{
    if (a->is_dir && !b->is_dir)
        return -1;
    if (!a->is_dir && b->is_dir)
        return 1;
    if (mode == SORT_SIZE && a->size != b->size)
        return a->size < b->size ? -1 : 1;
    if (mode == SORT_DATE && a->mtime != b->mtime)
        return a->mtime > b->mtime ? -1 : 1;
    // lower_path is path with A-Z folded, so this is the folded byte order (strcmp
    // compares as unsigned char).
    return std::strcmp(a->lower_path, b->lower_path);
}

// The ordering under the mode in force right now.
int kyv_compare_files(const FileEntry* a, const FileEntry* b)
{
    return kyv_compare_files_in_mode(a, b, sort_mode.load(std::memory_order_relaxed));
}

// Sorts the whole index in place under files_mutex with the mode read once. While the
// end-of-walk sort is reading, records stay where they are: that sort finds the new mode
// when it is done and sorts again by it.
void kyv_sort_files()
{
    int mode = sort_mode.load();
    std::scoped_lock lock(files_mutex);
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

// Sorts small keys outside the lock and moves the records into their order in one hold.
// A Ctrl-V meanwhile leaves the records alone (see kyv_sort_files), and an append changes
// the generation: either way the sort starts again, by the mode then in force.
bool kyv_sort_files_unlocked_copy(const std::atomic<bool>* cancel)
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
            std::scoped_lock lock(files_mutex);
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
        std::scoped_lock lock(files_mutex);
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

// A malloc'd copy of s with only A to Z folded; a failed copy ends the process.
char* kyv_to_lower(const char* s)
{
    if (!s)
        return nullptr;
    size_t len = std::strlen(s);
    auto* out = static_cast<char*>(std::malloc(len + 1));
    if (!out)
        kyv_fatal("strdup");
    std::memcpy(out, s, len + 1);
    kyv_fold_ascii(out, len);
    return out;
}

// Empties the index and its arena chunks and records root as the new index root.
void kyv_reset_files(const char* root)
{
    FileEntry* old = nullptr;
    ArenaChunk* chunks = nullptr;
    {
        std::scoped_lock lock(files_mutex);
        old = files;
        chunks = arena_chunks;
        files = nullptr;
        arena_chunks = nullptr;
        arena_epoch.fetch_add(1, std::memory_order_release);
        file_count = 0;
        file_capacity = 0;
        index_generation++;
        index_sort_generation++;
        index_reset_generation++;
        const char* from = root ? root : "";
        size_t len = std::min(std::strlen(from), sizeof index_root - 1);
        std::memcpy(index_root, from, len);
        index_root[len] = '\0';
    }
    std::free(old);
    kyv_free_chunks(chunks);
}

// Frees the index at process end: the reset without a root, so a late reader finds nothing.
void kyv_free_files()
{
    kyv_reset_files("");
}
