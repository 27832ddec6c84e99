#include "state/bookmarks.hpp"

#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "sys/dotfile.hpp"

char* bookmarks[KYV_MAX_BOOKMARKS];
int bookmark_count = 0;
bool show_bookmarks_only = false;

namespace {

constexpr char KYV_BOOKMARKS_FILE[] = ".kyv_bookmarks";
constexpr uint32_t KYV_FNV_OFFSET = 2166136261u;
constexpr uint32_t KYV_FNV_PRIME = 16777619u;

// Bumped on every change of the table, so the lookup below knows when to rebuild.
uint64_t bookmarks_version = 0;

// Answers "is this index path bookmarked?" from bytes alone for entries that are not links.
// Such an entry's path is "./rest" below the working directory of the run, and the walker
// never passes through a link, so it resolves to <working directory>/rest. The set holds
// every bookmark below that directory as "/rest"; only a hit needs realpath, to learn that
// the file still exists. Built for one table version and one index run.
struct BookmarkLookup {
    bool built = false;
    uint64_t version = 0;
    uint64_t reset_generation = 0;
    std::bitset<KYV_PATH_MAX> lengths;  // lengths of the members of suffixes
    std::unordered_set<std::string_view> suffixes;  // views into the bookmark strings
};

BookmarkLookup lookup;

// What the byte lookup says about an entry. It depends only on the entry's path and link
// flag, the table and the run, so it is kept per index position until the index is sorted
// or reset or the table changes; an idle pass then reads one byte per entry.
enum EntryVerdict : uint8_t {
    VERDICT_UNKNOWN = 0,  // not worked out yet
    VERDICT_NO,           // not bookmarked, without asking the file system
    VERDICT_CANDIDATE,    // in the set: realpath confirms
    VERDICT_REALPATH,     // a link or an unusual path: realpath decides
};

struct VerdictMemo {
    bool valid = false;
    uint64_t version = 0;
    uint64_t sort_generation = 0;
    uint64_t reset_generation = 0;
    std::vector<uint8_t> verdicts;  // by index position
};

VerdictMemo memo;

// Position of the first entry equal to resolved, or -1.
int kyv_find_bookmark(const char* resolved)
{
    for (int i = 0; i < bookmark_count; i++)
        if (std::strcmp(bookmarks[i], resolved) == 0)
            return i;
    return -1;
}

// Frees every entry and empties the table.
void kyv_drop_bookmarks()
{
    for (int i = 0; i < bookmark_count; i++) {
        std::free(bookmarks[i]);
        bookmarks[i] = nullptr;
    }
    bookmark_count = 0;
    bookmarks_version++;
}

// Is the lookup built for the present table and index root?
bool kyv_is_lookup_current()
{
    return lookup.built && lookup.version == bookmarks_version &&
           lookup.reset_generation == index_reset_generation;
}

// Rebuilds the lookup from the table and the directory the index paths are relative to.
void kyv_rebuild_lookup()
{
    lookup.built = true;
    lookup.version = bookmarks_version;
    lookup.reset_generation = index_reset_generation;
    lookup.lengths.reset();
    lookup.suffixes.clear();

    // The index paths are resolved from the working directory, which getcwd gives in its
    // physical form; the recorded root serves when that fails.
    char base[KYV_PATH_MAX];
    if (!getcwd(base, sizeof base))
        std::memcpy(base, index_root, sizeof base);
    if (base[0] != '/')
        return;
    size_t base_len = std::strlen(base);
    if (base_len == 1)
        base_len = 0;  // "/" itself: "./rest" resolves to "/rest"

    for (int i = 0; i < bookmark_count; i++) {
        const char* mark = bookmarks[i];
        size_t len = std::strlen(mark);
        if (len <= base_len + 1 || len - base_len >= KYV_PATH_MAX ||
            std::memcmp(mark, base, base_len) != 0 || mark[base_len] != '/')
            continue;
        lookup.suffixes.emplace(mark + base_len, len - base_len);
        lookup.lengths.set(len - base_len);
    }
}

// Is path "./a/b" with no empty, "." or ".." component, as the walker builds them?
bool kyv_is_plain_index_path(const char* path, size_t len)
{
    if (len < 3 || path[0] != '.' || path[1] != '/')
        return false;
    size_t start = 2;
    while (start <= len) {
        const void* slash = std::memchr(path + start, '/', len - start);
        size_t end = slash ? static_cast<size_t>(static_cast<const char*>(slash) - path) : len;
        size_t part = end - start;
        if (part == 0 || (path[start] == '.' && (part == 1 || (part == 2 && path[start + 1] == '.'))))
            return false;
        start = end + 1;
    }
    return true;
}

// The byte lookup's verdict on one entry; the lookup is current.
EntryVerdict kyv_judge_entry(const FileEntry& entry)
{
    if (entry.is_link)
        return VERDICT_REALPATH;
    size_t len = entry.path_len;
    if (len == UINT16_MAX)
        len = std::strlen(entry.path);
    if (!kyv_is_plain_index_path(entry.path, len))
        return VERDICT_REALPATH;
    size_t suffix_len = len - 1;
    if (suffix_len >= KYV_PATH_MAX || !lookup.lengths.test(suffix_len) ||
        !lookup.suffixes.contains(std::string_view(entry.path + 1, suffix_len)))
        return VERDICT_NO;
    return VERDICT_CANDIDATE;
}

// Makes the kept verdicts fit the present table and index: forgets them after a change of
// the table, a sort or a reset, and makes room for every position.
void kyv_prepare_memo()
{
    if (!memo.valid || memo.version != bookmarks_version ||
        memo.sort_generation != index_sort_generation ||
        memo.reset_generation != index_reset_generation) {
        memo.valid = true;
        memo.version = bookmarks_version;
        memo.sort_generation = index_sort_generation;
        memo.reset_generation = index_reset_generation;
        memo.verdicts.assign(memo.verdicts.size(), VERDICT_UNKNOWN);
    }
    if (memo.verdicts.size() < static_cast<size_t>(file_count))
        memo.verdicts.resize(static_cast<size_t>(std::max(file_capacity, file_count)),
                             VERDICT_UNKNOWN);
}

// The verdict on the entry at an index position, worked out once; memo prepared.
uint8_t kyv_verdict_at(int position)
{
    uint8_t& kept = memo.verdicts[static_cast<size_t>(position)];
    if (kept == VERDICT_UNKNOWN)
        kept = kyv_judge_entry(files[position]);
    return kept;
}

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

// Index position of a record of the index, or -1 for a record outside it.
int kyv_position_of(const FileEntry& entry)
{
    const auto at = reinterpret_cast<uintptr_t>(&entry);
    const auto first = reinterpret_cast<uintptr_t>(files);
    if (!files || at < first ||
        at >= first + static_cast<uintptr_t>(file_count) * sizeof(FileEntry))
        return -1;
    return static_cast<int>((at - first) / sizeof(FileEntry));
}

}  // namespace

// Fills the table from ~/.kyv_bookmarks, at most 100 lines, each taken unchanged.
void kyv_load_bookmarks()
{
    // A line longer than any path keeps one byte more than a path can have: it never
    // equals a realpath result, so it never matches, and it still holds its place.
    auto lines = kyv_read_dotfile(KYV_BOOKMARKS_FILE, KYV_MAX_BOOKMARKS, KYV_PATH_MAX);
    if (!lines)
        return;
    kyv_drop_bookmarks();
    for (const std::string& line : *lines)
        if (char* copy = strdup(line.c_str()))
            bookmarks[bookmark_count++] = copy;
    bookmarks_version++;
}

// Rewrites ~/.kyv_bookmarks from the table; the old file stays whole if that fails.
void kyv_save_bookmarks()
{
    std::vector<const char*> lines(bookmarks, bookmarks + bookmark_count);
    kyv_save_dotfile(KYV_BOOKMARKS_FILE, lines);
}

bool kyv_is_bookmarked(const char* path)
{
    char resolved[KYV_PATH_MAX];
    if (!realpath(path, resolved))
        return false;
    return kyv_find_bookmark(resolved) >= 0;
}

// Bookmarks what path resolves to, unless it already is or the table is full.
void kyv_add_bookmark(const char* path)
{
    if (bookmark_count >= KYV_MAX_BOOKMARKS)
        return;
    char resolved[KYV_PATH_MAX];
    if (!realpath(path, resolved))
        return;
    if (kyv_find_bookmark(resolved) >= 0)
        return;
    char* copy = strdup(resolved);
    if (!copy)
        return;
    bookmarks[bookmark_count++] = copy;
    bookmarks_version++;
    kyv_save_bookmarks();
}

// Removes the first bookmark of what path resolves to, keeping the order of the rest.
void kyv_remove_bookmark(const char* path)
{
    char resolved[KYV_PATH_MAX];
    if (!realpath(path, resolved))
        return;
    int at = kyv_find_bookmark(resolved);
    if (at < 0)
        return;
    std::free(bookmarks[at]);
    std::memmove(&bookmarks[at], &bookmarks[at + 1],
                 static_cast<size_t>(bookmark_count - at - 1) * sizeof bookmarks[0]);
    bookmark_count--;
    bookmarks[bookmark_count] = nullptr;
    bookmarks_version++;
    kyv_save_bookmarks();
}

// Frees the entries at process end.
void kyv_free_bookmarks()
{
    kyv_drop_bookmarks();
    lookup.suffixes.clear();
    lookup.built = false;
    memo.valid = false;
    memo.verdicts = {};
}

// Links and unusual paths take the realpath route; other entries are looked up by their bytes,
// and only a hit is confirmed through the file system.
bool kyv_is_entry_bookmarked(const FileEntry& entry)
{
    if (bookmark_count == 0)
        return false;
    if (!kyv_is_lookup_current())
        kyv_rebuild_lookup();
    const int position = kyv_position_of(entry);
    uint8_t verdict;
    if (position >= 0) {
        kyv_prepare_memo();
        verdict = kyv_verdict_at(position);
    } else {
        verdict = kyv_judge_entry(entry);
    }
    return verdict != VERDICT_NO && kyv_is_bookmarked(entry.path);
}

int kyv_keep_bookmarked(int* positions, int count)
{
    if (bookmark_count == 0)
        return 0;
    if (!kyv_is_lookup_current())
        kyv_rebuild_lookup();
    kyv_prepare_memo();
    int kept = 0;
    for (int k = 0; k < count; k++) {
        const int position = positions[k];
        if (position < 0 || position >= file_count)
            continue;
        if (kyv_verdict_at(position) != VERDICT_NO && kyv_is_bookmarked(files[position].path))
            positions[kept++] = position;
    }
    return kept;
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

bool kyv_may_be_bookmarked(const BookmarkNames& names, const FileEntry& entry)
{
    if (entry.is_link)
        return true;
    const std::string_view name = kyv_last_component(entry.path, entry.path_len);
    if (name.empty() || name == "." || name == "..")
        return true;
    return names.bits.test(kyv_name_hash(name.data(), name.size()) % KYV_NAME_FILTER_BITS);
}

void kyv_toggle_bookmarks_only()
{
    show_bookmarks_only = !show_bookmarks_only;
}
