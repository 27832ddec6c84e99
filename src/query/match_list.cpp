// The search line is a search text, then an optional type filter from the first colon on:
//   main        entries whose path contains "main", letter case ignored
//   main:c      the same, limited to directories and files with the extension c
//   :img        every directory and every picture
// In regex mode the search text is a case-insensitive extended regular expression instead.
//
// A rebuild holds files_mutex for the whole scan. Large indexes are split into slices
// scanned by a small pool of persistent threads while the main thread scans the first one
// and waits; each slice writes its positions in place and the slices are then joined up in
// index order. The pool waits on atomics, so no second mutex is ever held with files_mutex.
#include "query/match_list.hpp"

#include <string.h>

#include <algorithm>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "index/file_index.hpp"
#include "query/type_filter.hpp"
#include "state/bookmarks.hpp"
#include "state/selection.hpp"

int search_mode = SEARCH_FUZZY;

namespace {

constexpr int KYV_SCAN_SLICES_MAX = 12;        // the main thread plus up to 11 pool threads
constexpr int KYV_SCAN_PARALLEL_MIN = 32768;   // smaller indexes are scanned on one thread
constexpr int KYV_MATCHES_GROWTH = 2;          // matches grows to this many times the index
constexpr int KYV_PREFETCH_AHEAD = 16;         // entries whose strings are fetched ahead
constexpr int KYV_CACHE_LINE = 64;
#if defined(__SSE2__)
constexpr size_t KYV_SIMD_WIDTH = 16;
#endif

constexpr size_t KYV_NAME_FILTER_BITS = size_t{1} << 14;
constexpr uint32_t KYV_FNV_OFFSET = 2166136261u;
constexpr uint32_t KYV_FNV_PRIME = 16777619u;

// The last components of the bookmarks, hashed into a bit set. An entry that is not a link
// and whose last component is a plain name resolves to a path that ends in that same name,
// so an entry whose name is not in the set cannot be bookmarked; only the rest are asked.
struct BookmarkNames {
    std::bitset<KYV_NAME_FILTER_BITS> bits;
};

uint32_t kyv_name_hash(const char* s, size_t n)
{
    uint32_t h = KYV_FNV_OFFSET;
    for (size_t i = 0; i < n; i++)
        h = (h ^ static_cast<unsigned char>(s[i])) * KYV_FNV_PRIME;
    return h;
}

// The text after the last slash of the first len bytes of path.
std::string_view kyv_last_component(const char* path, size_t len)
{
    const char* slash = static_cast<const char*>(memrchr(path, '/', len));
    const char* name = slash ? slash + 1 : path;
    return std::string_view(name, static_cast<size_t>(path + len - name));
}

void kyv_fill_bookmark_names(BookmarkNames* names)
{
    names->bits.reset();
    for (int b = 0; b < bookmark_count; b++) {
        if (!bookmarks[b])
            continue;
        const std::string_view name = kyv_last_component(bookmarks[b], std::strlen(bookmarks[b]));
        names->bits.set(kyv_name_hash(name.data(), name.size()) % KYV_NAME_FILTER_BITS);
    }
}

// Can entry be bookmarked? False only when its name rules it out; true asks the bookmarks.
bool kyv_may_be_bookmarked(const BookmarkNames& names, const FileEntry& entry)
{
    if (entry.is_link)
        return true;
    const std::string_view name = kyv_last_component(entry.path, entry.path_len);
    if (name.empty() || name == "." || name == "..")
        return true;
    return names.bits.test(kyv_name_hash(name.data(), name.size()) % KYV_NAME_FILTER_BITS);
}

// What every slice of one rebuild tests, fixed before the scan starts.
struct ScanSpec {
    const char* needle;        // the lower-cased search text, or the pattern's required text
    size_t needle_len;
    const char* type_filter;   // none when the query has no type filter
    const char* pattern;       // none in the substring form
    const BookmarkNames* bookmark_names;   // none unless only bookmarks are listed
};

// Does needle occur as a contiguous byte sequence in the first n bytes of hay? Candidates
// are found 16 at a time by comparing the needle's first and last bytes, then checked whole.
bool kyv_contains_bytes(const char* hay, size_t n, const char* needle, size_t m)
{
    if (m == 0)
        return true;
    if (m > n)
        return false;
    if (m == 1)
        return std::memchr(hay, needle[0], n) != nullptr;
    size_t i = 0;
#if defined(__SSE2__)
    if (n >= m - 1 + KYV_SIMD_WIDTH) {
        const __m128i first = _mm_set1_epi8(needle[0]);
        const __m128i last = _mm_set1_epi8(needle[m - 1]);
        // The last block is moved back to end at the last candidate; it may overlap the one
        // before, which only re-tests candidates already rejected.
        const size_t last_block = n - m + 1 - KYV_SIMD_WIDTH;
        for (;;) {
            if (i > last_block)
                i = last_block;
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + i + m - 1));
            unsigned mask = static_cast<unsigned>(
                _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
            while (mask) {
                const size_t at = i + static_cast<size_t>(__builtin_ctz(mask));
                if (std::memcmp(hay + at + 1, needle + 1, m - 2) == 0)
                    return true;
                mask &= mask - 1;
            }
            if (i == last_block)
                return false;
            i += KYV_SIMD_WIDTH;
        }
    }
#endif
    for (; i + m <= n; i++)
        if (hay[i] == needle[0] && hay[i + m - 1] == needle[m - 1] &&
            std::memcmp(hay + i + 1, needle + 1, m - 2) == 0)
            return true;
    return false;
}

// Bytes that stand for themselves after a backslash in an extended pattern.
bool kyv_is_escaped_literal(char c)
{
    return c != '\0' && std::strchr(".[](){}|*+?\\^$", c) != nullptr;
}

bool kyv_is_quantifier(char c)
{
    return c == '*' || c == '+' || c == '?' || c == '{';
}


// Finds a text that every match of a compiled pattern contains: the longest run of plain
// characters outside groups and brackets that no quantifier makes optional, lower-cased,
// since the pattern ignores the case of A to Z. Patterns with an alternative anywhere give
// none. A path without that text cannot match, so the pattern only runs on the others.
size_t kyv_required_literal(const char* pattern, char* out)
{
    if (std::strchr(pattern, '|'))
        return 0;
    char run[KYV_QUERY_MAX + 1];
    size_t run_len = 0;
    size_t best = 0;
    int depth = 0;
    auto end_run = [&] {
        if (run_len > best) {
            std::memcpy(out, run, run_len);
            best = run_len;
        }
        run_len = 0;
    };
    for (const char* p = pattern; *p;) {
        char literal = '\0';
        const char* next = p + 1;
        if (*p == '\\' && kyv_is_escaped_literal(p[1])) {
            literal = p[1];
            next = p + 2;
        } else if (*p == '[') {
            next = kyv_skip_bracket(p);
            if (!next)
                return 0;
        } else if (*p == '{') {
            // A count list: its digits and commas are no text of a match.
            if (const char* close = std::strchr(p, '}'))
                next = close + 1;
        } else if (*p == '(') {
            depth++;
        } else if (*p == ')') {
            depth = depth > 0 ? depth - 1 : 0;
        } else if (*p != '\\' && !std::strchr(".^$*+?{}", *p)) {
            literal = *p;
        } else if (*p == '\\' && p[1]) {
            next = p + 2;   // a class, an anchor or a back-reference: no text of its own
        }
        if (literal && depth == 0) {
            if (kyv_is_quantifier(*next)) {
                end_run();   // the quantified character may be missing or repeated
            } else {
                run[run_len++] = literal >= 'A' && literal <= 'Z'
                                     ? static_cast<char>(literal - 'A' + 'a')
                                     : literal;
            }
        } else {
            end_run();
        }
        p = next;
    }
    end_run();
    out[best] = '\0';
    return best;
}

// Scans index positions [lo, hi) with the type filter and the search (files_mutex held by
// the main thread) and writes the passing positions, in order, from out on. Returns how many.
int kyv_scan_slice(const ScanSpec& job, int lo, int hi, int* out)
{
    // Each slice compiles its own copy: the C library serialises regexec on one regex_t.
    CompiledPattern compiled;
    if (job.pattern && !kyv_compile_pattern(&compiled, job.pattern))
        return 0;   // a pattern that does not compile rejects every entry
    int count = 0;
    const bool reads_path = job.pattern || job.type_filter || job.bookmark_names;
    for (int i = lo; i < hi; i++) {
        // The strings lie in arena order, not index order: ask for them early so that the
        // memory latency of one entry overlaps the search of the ones before it.
        if (i + KYV_PREFETCH_AHEAD < hi) {
            const FileEntry& ahead = files[i + KYV_PREFETCH_AHEAD];
            __builtin_prefetch(ahead.lower_path);
            __builtin_prefetch(ahead.lower_path + KYV_CACHE_LINE);
            if (reads_path && ahead.path != ahead.lower_path) {
                __builtin_prefetch(ahead.path);
                __builtin_prefetch(ahead.path + KYV_CACHE_LINE);
            }
        }
        const FileEntry& entry = files[i];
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
        scan_pool.counts[slice] =
            kyv_scan_slice(*scan_pool.job, lo, scan_pool.bounds[slice + 1], scan_pool.out + lo);
        if (scan_pool.remaining.fetch_sub(1, std::memory_order_acq_rel) == 1)
            scan_pool.remaining.notify_one();
    }
}

// The number of slices a large scan is split into: one per core, at most eight.
int kyv_scan_slice_count()
{
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp(static_cast<int>(cores), 1, KYV_SCAN_SLICES_MAX);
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

// Scans positions [0, n) into out, split over the pool when it is worth it, and returns
// the number of positions written; they are contiguous and in index order.
int kyv_scan_index(const ScanSpec& job, int n, int* out)
{
    if (n < KYV_SCAN_PARALLEL_MIN || !kyv_start_scan_pool())
        return kyv_scan_slice(job, 0, n, out);
    const int slices = static_cast<int>(scan_pool.threads.size()) + 1;
    for (int s = 0; s <= slices; s++)
        scan_pool.bounds[s] = static_cast<int>(static_cast<int64_t>(n) * s / slices);
    scan_pool.job = &job;
    scan_pool.out = out;
    scan_pool.remaining.store(slices - 1, std::memory_order_relaxed);
    scan_pool.job_epoch.fetch_add(1, std::memory_order_release);
    scan_pool.job_epoch.notify_all();

    scan_pool.counts[0] = kyv_scan_slice(job, 0, scan_pool.bounds[1], out);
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

// The inputs of the last rebuild: when none has changed, a rebuild gives the same list.
struct LastRebuild {
    bool valid = false;
    char query[KYV_QUERY_MAX + 1] = {};
    int search_mode = SEARCH_FUZZY;
    bool bookmarks_only = false;
    uint64_t generation = 0;
    const InterfaceState* state = nullptr;
    const int* matches = nullptr;
    int match_count = 0;
};

LastRebuild last_rebuild;

// Would a rebuild of st now give the list it already holds? files_mutex held.
bool kyv_is_last_list_current(const InterfaceState& st)
{
    const LastRebuild& last = last_rebuild;
    return last.valid && !show_bookmarks_only && !last.bookmarks_only &&
           last.search_mode == search_mode && last.generation == index_generation &&
           last.state == &st && last.matches == st.matches && last.match_count == st.match_count &&
           std::strcmp(last.query, st.query) == 0;
}

void kyv_remember_rebuild(const InterfaceState& st)
{
    LastRebuild& last = last_rebuild;
    last.valid = true;
    std::memcpy(last.query, st.query, sizeof last.query);
    last.search_mode = search_mode;
    last.bookmarks_only = show_bookmarks_only;
    last.generation = index_generation;
    last.state = &st;
    last.matches = st.matches;
    last.match_count = st.match_count;
}

struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};

// Fills st.matches from the whole index; files_mutex held.
void kyv_collect_matches(InterfaceState& st, const QuerySplit& split)
{
    st.match_count = 0;
    if (st.scanned_count == 0)
        return;
    std::unique_ptr<char, FreeDeleter> lower_search(kyv_to_lower(split.search_text));
    const bool regex = search_mode == SEARCH_REGEX && split.search_text[0] != '\0';
    char required[KYV_QUERY_MAX + 1];
    ScanSpec job;
    job.needle = lower_search.get();
    job.needle_len = std::strlen(lower_search.get());
    if (regex) {
        job.needle = required;
        job.needle_len = kyv_required_literal(split.search_text, required);
    }
    job.type_filter = split.type_filter[0] ? split.type_filter : nullptr;
    job.pattern = regex ? split.search_text : nullptr;
    job.bookmark_names = nullptr;
    BookmarkNames names;
    if (show_bookmarks_only) {
        kyv_fill_bookmark_names(&names);
        job.bookmark_names = &names;
    }
    int count = kyv_scan_index(job, st.scanned_count, st.matches);
    if (show_bookmarks_only) {
        // The tests have no side effects, so asking the bookmarks last, on the candidates
        // that are left, gives the same list. The bookmarks belong to the main thread.
        count = kyv_keep_bookmarked(st.matches, count);
    }
    st.match_count = count;
}

}  // namespace

// Splits query at its first colon; a colon part over 31 bytes gives no filter.
void kyv_split_query(const char* query, QuerySplit* out)
{
    const size_t query_len = strnlen(query, KYV_QUERY_MAX);
    const char* colon = static_cast<const char*>(std::memchr(query, ':', query_len));
    const size_t text_len = colon ? static_cast<size_t>(colon - query) : query_len;
    std::memcpy(out->search_text, query, text_len);
    out->search_text[text_len] = '\0';
    out->type_filter[0] = '\0';
    if (colon) {
        const size_t filter_len = query_len - text_len;
        if (filter_len <= static_cast<size_t>(KYV_TYPE_FILTER_MAX)) {
            std::memcpy(out->type_filter, colon, filter_len);
            out->type_filter[filter_len] = '\0';
        }
    }
}

// Rebuilds st.matches from the whole index and clamps the cursor; false when matches
// could not grow, leaving the state as it was.
bool kyv_rebuild_match_list(InterfaceState& st)
{
    QuerySplit split;
    kyv_split_query(st.query, &split);
    {
        std::scoped_lock lock(files_mutex);
        kyv_selection_follow_index();
        const int scanned = file_count;
        if (scanned > st.match_capacity) {
            const int64_t wanted = std::min<int64_t>(
                static_cast<int64_t>(scanned) * KYV_MATCHES_GROWTH, INT32_MAX);
            void* grown = std::realloc(st.matches, static_cast<size_t>(wanted) * sizeof(int));
            if (!grown)
                return false;
            st.matches = static_cast<int*>(grown);
            st.match_capacity = static_cast<int>(wanted);
        }
        st.scanned_count = scanned;
        st.matches_sort_generation = index_sort_generation;
        if (!kyv_is_last_list_current(st)) {
            kyv_collect_matches(st, split);
            kyv_remember_rebuild(st);
        }
    }
    if (st.cursor >= st.match_count)
        st.cursor = st.match_count > 0 ? st.match_count - 1 : 0;
    return true;
}

// Ctrl-E.
void kyv_toggle_search_mode()
{
    search_mode = search_mode == SEARCH_FUZZY ? SEARCH_REGEX : SEARCH_FUZZY;
}

// Makes the next rebuild scan the index even when its inputs have not changed.
void kyv_forget_last_match_list()
{
    last_rebuild.valid = false;
}
