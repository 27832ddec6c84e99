#include "index/file_index.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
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
};

constexpr size_t KYV_ARENA_CHUNK_SIZE = size_t{1} << 20;  // bytes per arena chunk

// Chunks handed out to walkers' arenas since the last reset; under files_mutex.
ArenaChunk* arena_chunks = nullptr;
// Counts resets and frees, so an arena can tell that its chunk is gone.
std::atomic<uint64_t> arena_epoch{1};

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

// Frees a detached chunk list.
void kyv_free_chunks(ArenaChunk* chunk)
{
    while (chunk) {
        ArenaChunk* next = chunk->next;
        std::free(chunk);
        chunk = next;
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

// The reset without a root, so that a late reader finds nothing.
void kyv_free_files()
{
    kyv_reset_files("");
}
