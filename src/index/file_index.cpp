#include "index/file_index.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>

#include "sys/fatal.hpp"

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

namespace {

// Each arena chunk starts with this header; the chunks of the index form a list.
struct ArenaChunk {
    ArenaChunk* next;
    size_t size;  // bytes mapped, the header included
};

constexpr size_t KYV_ARENA_CHUNK_SIZE = size_t{1} << 20;  // bytes per arena chunk

// Chunks handed out to walkers' arenas since the last reset; under files_mutex.
ArenaChunk* arena_chunks = nullptr;
// Counts resets and frees, so an arena can tell that its chunk is gone.
std::atomic<uint64_t> arena_epoch{1};

// The records live in one stretch of reserved address space whose front is made usable as
// the index grows, so a record never moves while records are appended: a rebuild can scan
// what it saw outside files_mutex while walkers go on appending. Only when the index
// outgrows the stretch are the records moved to a larger one, once no scan is reading.
constexpr size_t KYV_RECORDS_RESERVE = size_t{1} << 28;      // records reserved for at first
constexpr size_t KYV_RECORDS_RESERVE_MIN = size_t{1} << 16;  // the least worth reserving
constexpr size_t KYV_RECORDS_COMMIT_MIN = size_t{1} << 20;   // bytes made usable at least

size_t records_reserved = 0;   // records the current stretch has room for; under files_mutex
size_t records_committed = 0;  // bytes of it that are usable; under files_mutex
int index_readers = 0;         // scans reading records outside the lock; under files_mutex
std::condition_variable index_readers_done;

}  // namespace

void kyv_note_lock_hold(std::chrono::steady_clock::time_point start)
{
    using std::chrono::steady_clock;
    int64_t ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(steady_clock::now() - start).count();
    int64_t seen = index_max_lock_ns.load(std::memory_order_relaxed);
    while (ns > seen && !index_max_lock_ns.compare_exchange_weak(seen, ns))
        ;
}

namespace {

using KyvClock = std::chrono::steady_clock;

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

// Unmaps a detached chunk list: its memory goes back to the system at once.
void kyv_free_chunks(ArenaChunk* chunk)
{
    while (chunk) {
        ArenaChunk* next = chunk->next;
        ::munmap(chunk, chunk->size);
        chunk = next;
    }
}

size_t kyv_page_round(size_t bytes)
{
    static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

// Reserves address space for at least want records (more when it can), nothing usable yet;
// none when even want cannot be had.
FileEntry* kyv_reserve_records(size_t want, size_t& reserved)
{
    for (size_t n = std::max(KYV_RECORDS_RESERVE, 2 * want); n >= want; n /= 2) {
        void* p = ::mmap(nullptr, kyv_page_round(n * sizeof(FileEntry)), PROT_NONE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p != MAP_FAILED) {
            reserved = n;
            return static_cast<FileEntry*>(p);
        }
        if (n / 2 < KYV_RECORDS_RESERVE_MIN)
            break;
    }
    return nullptr;
}

// Makes the front bytes of a stretch usable, from the already usable `from` bytes on.
bool kyv_commit_records(FileEntry* base, size_t from, size_t bytes)
{
    return bytes <= from ||
        ::mprotect(reinterpret_cast<char*>(base) + from, bytes - from, PROT_READ | PROT_WRITE) == 0;
}

// Room for needed records, files_mutex held by lock; false when there is none to be had.
bool kyv_make_room(std::unique_lock<std::mutex>& lock, size_t needed)
{
    if (needed <= static_cast<size_t>(file_capacity))
        return true;
    if (needed > static_cast<size_t>(INT_MAX)) {
        errno = ENOMEM;
        return false;
    }
    const size_t wanted_bytes = kyv_page_round(
        std::max(KYV_RECORDS_COMMIT_MIN, std::min<size_t>(2 * needed, INT_MAX) * sizeof(FileEntry)));
    if (!files || needed > records_reserved) {
        size_t reserved = 0;
        FileEntry* fresh = kyv_reserve_records(needed, reserved);
        if (!fresh)
            return false;
        const size_t bytes = std::min(wanted_bytes, kyv_page_round(reserved * sizeof(FileEntry)));
        if (!kyv_commit_records(fresh, 0, bytes)) {
            ::munmap(fresh, kyv_page_round(reserved * sizeof(FileEntry)));
            return false;
        }
        if (files) {
            kyv_wait_for_unlocked_reads(lock);
            std::memcpy(fresh, files, static_cast<size_t>(file_count) * sizeof(FileEntry));
            ::munmap(files, kyv_page_round(records_reserved * sizeof(FileEntry)));
        }
        files = fresh;
        records_reserved = reserved;
        records_committed = bytes;
    } else {
        const size_t bytes =
            std::min(wanted_bytes, kyv_page_round(records_reserved * sizeof(FileEntry)));
        if (!kyv_commit_records(files, records_committed, bytes))
            return false;
        records_committed = bytes;
    }
    file_capacity = static_cast<int>(
        std::min<size_t>(std::min(records_committed / sizeof(FileEntry), records_reserved), INT_MAX));
    return needed <= static_cast<size_t>(file_capacity);
}

}  // namespace

// A NUL-terminated copy of len bytes of s, in a chunk the index owns until its reset.
char* EntryArena::copy(const char* s, size_t len)
{
    size_t need = len + 1;
    uint64_t epoch = arena_epoch.load(std::memory_order_acquire);
    if (need > left_ || epoch_ != epoch) {
        // Chunks are mapped, not taken from the heap, so that a reset gives them back.
        size_t size = kyv_page_round(std::max(KYV_ARENA_CHUNK_SIZE, need + sizeof(ArenaChunk)));
        void* mapped =
            ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            kyv_fatal("malloc");
        auto* chunk = static_cast<ArenaChunk*>(mapped);
        chunk->size = size;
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

void kyv_add_files_batch(const FileEntry* batch, int count)
{
    if (count <= 0)
        return;
    bool failed = false;
    {
        std::unique_lock lock(files_mutex);
        KyvClock::time_point start = KyvClock::now();
        if (!kyv_make_room(lock, static_cast<size_t>(file_count) + static_cast<size_t>(count))) {
            failed = true;
        } else {
            std::memcpy(files + file_count, batch, static_cast<size_t>(count) * sizeof(FileEntry));
            file_count += count;
            index_generation++;
            kyv_note_lock_hold(start);
        }
    }
    if (failed)
        kyv_fatal("realloc failed");
}

void kyv_begin_unlocked_read()
{
    index_readers++;
}

void kyv_end_unlocked_read()
{
    if (--index_readers == 0)
        index_readers_done.notify_all();
}

void kyv_wait_for_unlocked_reads(std::unique_lock<std::mutex>& lock)
{
    index_readers_done.wait(lock, [] { return index_readers == 0; });
}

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

int kyv_compare_files(const FileEntry* a, const FileEntry* b)
{
    return kyv_compare_files_in_mode(a, b, sort_mode.load(std::memory_order_relaxed));
}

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

void kyv_reset_files(const char* root)
{
    FileEntry* old = nullptr;
    size_t old_bytes = 0;
    ArenaChunk* chunks = nullptr;
    {
        std::unique_lock lock(files_mutex);
        kyv_wait_for_unlocked_reads(lock);
        old = files;
        old_bytes = kyv_page_round(records_reserved * sizeof(FileEntry));
        chunks = arena_chunks;
        files = nullptr;
        records_reserved = 0;
        records_committed = 0;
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
    if (old)
        ::munmap(old, old_bytes);
    kyv_free_chunks(chunks);
    ::malloc_trim(0);
}

// The reset without a root, so that a late reader finds nothing.
void kyv_free_files()
{
    kyv_reset_files("");
}
