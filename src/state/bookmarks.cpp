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

// Answers "is this entry bookmarked?" from bytes alone for most entries. The rule (see
// kyv_entry_bookmark_path) takes an entry that the run recorded as no link at the place the
// run found it: its path "./rest" stands for <working directory>/rest, so the set holds
// every bookmark below the working directory as "/rest", and only a hit needs realpath, to
// learn that the file is still there with no link on the way. Built for one table version
// and one working directory, which is looked up on every use: a directory renamed while the
// run shows its entries gives a new one.
struct BookmarkLookup {
    bool built = false;
    uint64_t version = 0;
    uint64_t generation = 0;  // bumped on every rebuild
    std::string base;         // the working directory it was built for; "" for "/"
    std::bitset<KYV_PATH_MAX> lengths;  // lengths of the members of suffixes
    std::unordered_set<std::string_view> suffixes;  // views into the bookmark strings
};

BookmarkLookup lookup;

// What the byte lookup says about an entry. It depends only on the entry's path and link
// flag, the table and the working directory, so it is kept per index position until the
// index is sorted or reset or the lookup is rebuilt; an idle pass then reads one byte per
// entry.
enum EntryVerdict : uint8_t {
    VERDICT_UNKNOWN = 0,  // not worked out yet
    VERDICT_NO,           // not bookmarked, without asking the file system
    VERDICT_CANDIDATE,    // in the set: realpath confirms
    VERDICT_FULL_RULE,    // a link or an unusual path: the full rule decides
};

struct VerdictMemo {
    bool valid = false;
    uint64_t lookup_generation = 0;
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

// Adds resolved (not yet in the table) at the end, unless the table is full, and saves.
// A path holding a line feed would be saved as two lines, the second of them a path that
// was never bookmarked: such a path is not bookmarked at all.
void kyv_add_resolved(const char* resolved)
{
    if (bookmark_count >= KYV_MAX_BOOKMARKS || std::strchr(resolved, '\n'))
        return;
    char* copy = strdup(resolved);
    if (!copy)
        return;
    bookmarks[bookmark_count++] = copy;
    bookmarks_version++;
    kyv_save_bookmarks();
}

// Removes the entry at position at (none for -1), keeping the order of the rest, and saves.
void kyv_remove_at(int at)
{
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

// The physical working directory into out (KYV_PATH_MAX bytes); false when it has none
// that fits, and then no relative path resolves either.
bool kyv_working_directory(char* out)
{
    return getcwd(out, KYV_PATH_MAX) && out[0] == '/';
}

// Makes the lookup fit the present table and the working directory cwd.
void kyv_update_lookup(const char* cwd)
{
    // "/" itself: "./rest" stands for "/rest".
    const std::string_view base = std::strcmp(cwd, "/") == 0 ? std::string_view() : cwd;
    if (lookup.built && lookup.version == bookmarks_version && lookup.base == base)
        return;
    lookup.built = true;
    lookup.version = bookmarks_version;
    lookup.generation++;
    lookup.base = base;
    lookup.lengths.reset();
    lookup.suffixes.clear();
    const size_t base_len = lookup.base.size();
    for (int i = 0; i < bookmark_count; i++) {
        const char* mark = bookmarks[i];
        size_t len = std::strlen(mark);
        if (len <= base_len + 1 || len - base_len >= KYV_PATH_MAX ||
            std::memcmp(mark, lookup.base.data(), base_len) != 0 || mark[base_len] != '/')
            continue;
        lookup.suffixes.emplace(mark + base_len, len - base_len);
        lookup.lengths.set(len - base_len);
    }
}

// Writes into out the absolute path that path names below cwd as it reads: "." and empty
// components dropped, ".." taking back the one before. False when it does not fit.
bool kyv_path_as_it_reads(const char* cwd, const char* path, char* out)
{
    size_t len = 0;
    auto add_components = [&](const char* s) {
        while (*s) {
            while (*s == '/')
                s++;
            const char* end = s;
            while (*end != '\0' && *end != '/')
                end++;
            const size_t part = static_cast<size_t>(end - s);
            if (part == 2 && s[0] == '.' && s[1] == '.') {
                while (len > 0 && out[len - 1] != '/')
                    len--;
                if (len > 0)
                    len--;
            } else if (part > 0 && !(part == 1 && s[0] == '.')) {
                if (len + 1 + part >= KYV_PATH_MAX)
                    return false;
                out[len++] = '/';
                std::memcpy(out + len, s, part);
                len += part;
            }
            s = end;
        }
        return true;
    };
    if ((path[0] != '/' && !add_components(cwd)) || !add_components(path))
        return false;
    if (len == 0)
        out[len++] = '/';
    out[len] = '\0';
    return true;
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
        return VERDICT_FULL_RULE;
    size_t len = entry.path_len;
    if (len == UINT16_MAX)
        len = std::strlen(entry.path);
    if (!kyv_is_plain_index_path(entry.path, len))
        return VERDICT_FULL_RULE;
    size_t suffix_len = len - 1;
    if (suffix_len >= KYV_PATH_MAX || !lookup.lengths.test(suffix_len) ||
        !lookup.suffixes.contains(std::string_view(entry.path + 1, suffix_len)))
        return VERDICT_NO;
    return VERDICT_CANDIDATE;
}

// Makes the kept verdicts fit the present lookup and index: forgets them after a rebuild of
// the lookup, a sort or a reset, and makes room for every position.
void kyv_prepare_memo()
{
    if (!memo.valid || memo.lookup_generation != lookup.generation ||
        memo.sort_generation != index_sort_generation ||
        memo.reset_generation != index_reset_generation) {
        memo.valid = true;
        memo.lookup_generation = lookup.generation;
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

// Does a verdict, confirmed where it needs the file system, say bookmarked? The lookup is
// current.
bool kyv_confirm_verdict(uint8_t verdict, const FileEntry& entry)
{
    if (verdict == VERDICT_NO)
        return false;
    if (verdict == VERDICT_FULL_RULE)
        return kyv_is_entry_bookmarked_by_rule(entry);
    // A candidate: <working directory><path without its "."> is a bookmark; the entry is
    // bookmarked when its path still resolves to exactly that.
    char resolved[KYV_PATH_MAX];
    const size_t base_len = lookup.base.size();
    return realpath(entry.path, resolved) &&
           std::memcmp(resolved, lookup.base.data(), base_len) == 0 &&
           std::strcmp(resolved + base_len, entry.path + 1) == 0;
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

void kyv_add_bookmark(const char* path)
{
    char resolved[KYV_PATH_MAX];
    if (realpath(path, resolved) && kyv_find_bookmark(resolved) < 0)
        kyv_add_resolved(resolved);
}

void kyv_remove_bookmark(const char* path)
{
    char resolved[KYV_PATH_MAX];
    if (realpath(path, resolved))
        kyv_remove_at(kyv_find_bookmark(resolved));
}

void kyv_free_bookmarks()
{
    kyv_drop_bookmarks();
    lookup.suffixes.clear();
    lookup.built = false;
    memo.valid = false;
    memo.verdicts = {};
}

// For an entry recorded as no link, realpath alone would follow a link put on its way since
// the run, which the byte lookup cannot see: the result must be the path as it reads.
bool kyv_entry_bookmark_path(const FileEntry& entry, char* out)
{
    if (!realpath(entry.path, out))
        return false;
    if (entry.is_link)
        return true;
    char cwd[KYV_PATH_MAX];
    char as_it_reads[KYV_PATH_MAX];
    return kyv_working_directory(cwd) && kyv_path_as_it_reads(cwd, entry.path, as_it_reads) &&
           std::strcmp(as_it_reads, out) == 0;
}

bool kyv_is_entry_bookmarked_by_rule(const FileEntry& entry)
{
    char resolved[KYV_PATH_MAX];
    return kyv_entry_bookmark_path(entry, resolved) && kyv_find_bookmark(resolved) >= 0;
}

// Links and unusual paths take the full rule; other entries are looked up by their bytes,
// and only a hit is confirmed through the file system.
bool kyv_is_entry_bookmarked(const FileEntry& entry)
{
    char cwd[KYV_PATH_MAX];
    if (bookmark_count == 0 || !kyv_working_directory(cwd))
        return false;
    kyv_update_lookup(cwd);
    const int position = kyv_position_of(entry);
    uint8_t verdict;
    if (position >= 0) {
        kyv_prepare_memo();
        verdict = kyv_verdict_at(position);
    } else {
        verdict = kyv_judge_entry(entry);
    }
    return kyv_confirm_verdict(verdict, entry);
}

int kyv_keep_bookmarked(int* positions, int count)
{
    char cwd[KYV_PATH_MAX];
    if (bookmark_count == 0 || !kyv_working_directory(cwd))
        return 0;
    kyv_update_lookup(cwd);
    kyv_prepare_memo();
    int kept = 0;
    for (int k = 0; k < count; k++) {
        const int position = positions[k];
        if (position < 0 || position >= file_count)
            continue;
        if (kyv_confirm_verdict(kyv_verdict_at(position), files[position]))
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

void kyv_toggle_entry_bookmark(const FileEntry& entry)
{
    char resolved[KYV_PATH_MAX];
    if (!kyv_entry_bookmark_path(entry, resolved))
        return;
    const int at = kyv_find_bookmark(resolved);
    if (at >= 0)
        kyv_remove_at(at);
    else
        kyv_add_resolved(resolved);
}

void kyv_toggle_bookmarks_only()
{
    show_bookmarks_only = !show_bookmarks_only;
}
