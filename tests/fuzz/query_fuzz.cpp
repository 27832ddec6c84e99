// libFuzzer target over the pure text functions of the search line and the list: the query
// split, the extension, the type filter, the pattern match and the size text. Each input is
// used as a query (its bytes before the first NUL, at most 255 of them), as a path (its bytes
// after the first NUL, or the query when there is none) and, through its first eight bytes,
// as a byte count. Every buffer handed over is a heap block of exactly its size, so a read or
// write past it is caught by AddressSanitizer; a broken invariant aborts with a message.
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "query/match_list.hpp"
#include "query/pattern.hpp"
#include "query/type_filter.hpp"
#include "ui/text.hpp"

namespace {

// Longest size text of a byte count from 0 up ("8388608.0TB"), and of the most negative one.
constexpr size_t KYV_SIZE_TEXT_MAX_NONNEGATIVE = 11;
constexpr size_t KYV_SIZE_TEXT_MAX_NEGATIVE = 21;
constexpr double KYV_SIZE_STEP = 1024.0;
// "%.1f" rounds to the nearest tenth.
constexpr double KYV_SIZE_ROUNDING = 0.05;
constexpr const char* KYV_SIZE_UNITS[] = {"KB", "MB", "GB", "TB"};
constexpr int KYV_SIZE_UNIT_COUNT = 4;
constexpr size_t KYV_SIZE_BYTES = sizeof(int64_t);
constexpr int KYV_DECIMAL = 10;
// Every integer of at most this magnitude is exact as a double.
constexpr int64_t KYV_EXACT_DOUBLE_LIMIT = int64_t{1} << DBL_MANT_DIG;

[[noreturn]] void kyv_fuzz_fail(const char* what)
{
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

void kyv_fuzz_check(bool holds, const char* what)
{
    if (!holds)
        kyv_fuzz_fail(what);
}

// A NUL-terminated copy in a heap block of exactly length + 1 bytes.
std::unique_ptr<char[]> kyv_fuzz_copy(const char* bytes, size_t length)
{
    std::unique_ptr<char[]> copy(new char[length + 1]);
    std::memcpy(copy.get(), bytes, length);
    copy[length] = '\0';
    return copy;
}

char kyv_fuzz_toggle_case(char c)
{
    if (c >= 'a' && c <= 'z')
        return static_cast<char>(c - 'a' + 'A');
    if (c >= 'A' && c <= 'Z')
        return static_cast<char>(c - 'A' + 'a');
    return c;
}

// Search text: the query up to its first colon. Type filter: the rest, colon included, when
// it fits in the filter buffer, else empty.
void kyv_fuzz_split(const char* query, size_t query_len)
{
    std::unique_ptr<QuerySplit> split(new QuerySplit);
    std::memset(split.get(), 'X', sizeof(QuerySplit));
    kyv_split_query(query, split.get());

    const size_t text_len = strnlen(split->search_text, sizeof(split->search_text));
    const size_t filter_len = strnlen(split->type_filter, sizeof(split->type_filter));
    kyv_fuzz_check(text_len < sizeof(split->search_text), "search text not terminated");
    kyv_fuzz_check(filter_len < sizeof(split->type_filter), "type filter not terminated");
    kyv_fuzz_check(text_len <= query_len, "search text longer than the query");
    kyv_fuzz_check(std::memcmp(split->search_text, query, text_len) == 0,
                   "search text is not a prefix of the query");
    kyv_fuzz_check(std::memchr(split->search_text, ':', text_len) == nullptr,
                   "search text holds a colon");

    const char* colon = static_cast<const char*>(std::memchr(query, ':', query_len));
    if (!colon) {
        kyv_fuzz_check(text_len == query_len, "no colon, yet the search text is not the query");
        kyv_fuzz_check(filter_len == 0, "no colon, yet a type filter");
        return;
    }
    kyv_fuzz_check(query + text_len == colon, "search text does not end at the first colon");
    const size_t colon_part = query_len - text_len;
    if (colon_part > static_cast<size_t>(KYV_TYPE_FILTER_MAX)) {
        kyv_fuzz_check(filter_len == 0, "an overlong colon part gave a type filter");
        return;
    }
    kyv_fuzz_check(filter_len == colon_part &&
                       std::memcmp(split->type_filter, colon, colon_part) == 0,
                   "type filter is not the colon part of the query");
}

// The extension lies inside path, right after its last dot, and that dot is not the first
// byte; "" otherwise.
void kyv_fuzz_extension(const char* path, size_t path_len)
{
    const char* extension = kyv_get_file_extension(path);
    kyv_fuzz_check(extension != nullptr, "no extension text");
    const char* last_dot = static_cast<const char*>(memrchr(path, '.', path_len));
    if (!last_dot || last_dot == path) {
        kyv_fuzz_check(*extension == '\0', "an extension without a usable dot");
        return;
    }
    kyv_fuzz_check(extension == last_dot + 1, "extension does not follow the last dot");
    kyv_fuzz_check(extension <= path + path_len, "extension points past the path");
}

// A type filter decides on the extension alone, ignoring its letter case; "" and ":" pass
// everything; ":EXT" passes a path whose extension is EXT (the group names excepted).
void kyv_fuzz_type_filter(const char* path, size_t path_len, const char* filter)
{
    const bool verdict = kyv_matches_file_type_filter(path, filter);
    kyv_fuzz_check(kyv_matches_file_type_filter(path, nullptr), "no filter refused a path");
    kyv_fuzz_check(kyv_matches_file_type_filter(path, ""), "an empty filter refused a path");
    kyv_fuzz_check(kyv_matches_file_type_filter(path, ":"), "a lone colon refused a path");
    if (filter[0] != ':')
        kyv_fuzz_check(verdict, "a filter without a colon refused a path");

    std::unique_ptr<char[]> toggled = kyv_fuzz_copy(path, path_len);
    for (size_t i = 0; i < path_len; i++)
        toggled[i] = kyv_fuzz_toggle_case(toggled[i]);
    kyv_fuzz_check(kyv_matches_file_type_filter(toggled.get(), filter) == verdict,
                   "the letter case of the path changed the type filter's verdict");

    const char* extension = kyv_get_file_extension(path);
    const size_t extension_len = std::strlen(extension);
    if (extension_len == 0 || extension_len >= static_cast<size_t>(KYV_TYPE_FILTER_MAX))
        return;
    std::string own = ":" + std::string(extension, extension_len);
    if (own != ":img" && own != ":doc")
        kyv_fuzz_check(kyv_matches_file_type_filter(path, own.c_str()),
                       "a path failed the filter of its own extension");
}

char kyv_fuzz_ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Does haystack hold needle when only A to Z are folded?
bool kyv_fuzz_has_ascii_folded(const char* haystack, const char* needle)
{
    const size_t needle_len = std::strlen(needle);
    for (const char* h = haystack;; h++) {
        size_t i = 0;
        while (i < needle_len && h[i] && kyv_fuzz_ascii_lower(h[i]) == kyv_fuzz_ascii_lower(needle[i]))
            i++;
        if (i == needle_len)
            return true;
        if (!*h)
            return false;
    }
}

bool kyv_fuzz_is_alnum_text(const char* text)
{
    if (!*text)
        return false;
    for (; *text; text++) {
        const char c = *text;
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

// The one-call match, the compiled-once match and the letter-case-swapped path agree; a
// freed pattern matches nothing; a plain alphanumeric pattern is a substring test.
void kyv_fuzz_pattern(const char* path, size_t path_len, const char* pattern)
{
    const bool once = kyv_regex_match(path, pattern);
    CompiledPattern compiled;
    const bool compiled_ok = kyv_compile_pattern(&compiled, pattern);
    kyv_fuzz_check(compiled_ok == compiled.ok, "compile result and ok flag differ");
    kyv_fuzz_check(kyv_pattern_matches(&compiled, path) == once,
                   "the compiled pattern and the one-call match differ");
    if (!compiled_ok)
        kyv_fuzz_check(!once, "a pattern that does not compile matched");

    std::unique_ptr<char[]> toggled = kyv_fuzz_copy(path, path_len);
    for (size_t i = 0; i < path_len; i++)
        toggled[i] = kyv_fuzz_toggle_case(toggled[i]);
    kyv_fuzz_check(kyv_pattern_matches(&compiled, toggled.get()) == once,
                   "the letter case of the path changed the match");

    kyv_free_pattern(&compiled);
    kyv_fuzz_check(!compiled.ok, "a freed pattern is still marked compiled");
    kyv_fuzz_check(!kyv_pattern_matches(&compiled, path), "a freed pattern matched");
    kyv_free_pattern(&compiled);   // a second free is harmless

    if (kyv_fuzz_is_alnum_text(pattern))
        kyv_fuzz_check(once == kyv_fuzz_has_ascii_folded(path, pattern),
                       "a plain pattern is not a case-blind substring test");
}

// The size text fits its buffer; below 1024 it is the plain count and "B", from 1024 up a
// tenth-rounded value in the largest unit that keeps it under 1024 (TB at most).
void kyv_fuzz_size(int64_t size)
{
    std::unique_ptr<char[]> text(new char[KYV_SIZE_TEXT]);
    std::memset(text.get(), 'X', KYV_SIZE_TEXT);
    kyv_format_size(size, text.get());
    const size_t length = strnlen(text.get(), KYV_SIZE_TEXT);
    kyv_fuzz_check(length < static_cast<size_t>(KYV_SIZE_TEXT), "size text not terminated");
    kyv_fuzz_check(length <= (size < 0 ? KYV_SIZE_TEXT_MAX_NEGATIVE : KYV_SIZE_TEXT_MAX_NONNEGATIVE),
                   "size text too long");
    if (static_cast<double>(size) < KYV_SIZE_STEP) {
        // The count goes through a double: exact down to -2^53, the nearest double below.
        char* end = nullptr;
        const long long shown = std::strtoll(text.get(), &end, KYV_DECIMAL);
        kyv_fuzz_check(end == text.get() + length - 1 && *end == 'B' && end > text.get(),
                       "a small size is not a count and B");
        if (size >= -KYV_EXACT_DOUBLE_LIMIT)
            kyv_fuzz_check(shown == size, "a small size is not its count");
        else
            kyv_fuzz_check(std::fabs(static_cast<double>(shown) - static_cast<double>(size)) <=
                               std::fabs(static_cast<double>(size)) * DBL_EPSILON,
                           "a large negative size is not its count");
        return;
    }
    int unit = -1;
    for (int u = 0; u < KYV_SIZE_UNIT_COUNT; u++) {
        const size_t unit_len = std::strlen(KYV_SIZE_UNITS[u]);
        if (length > unit_len && std::strcmp(text.get() + length - unit_len, KYV_SIZE_UNITS[u]) == 0)
            unit = u;
    }
    kyv_fuzz_check(unit >= 0, "a large size has no unit");
    char* end = nullptr;
    const double shown = std::strtod(text.get(), &end);
    kyv_fuzz_check(end == text.get() + length - 2 && end - text.get() >= 3 && end[-2] == '.',
                   "a large size is not a number with one decimal");
    const double exact = static_cast<double>(size) / std::pow(KYV_SIZE_STEP, unit + 1);
    kyv_fuzz_check(std::fabs(shown - exact) <= KYV_SIZE_ROUNDING * (1 + 1e-9),
                   "the size text is not the size");
    kyv_fuzz_check(exact >= 1.0, "a larger unit than the size allows");
    if (unit + 1 < KYV_SIZE_UNIT_COUNT)
        kyv_fuzz_check(exact < KYV_SIZE_STEP, "a smaller unit than the size allows");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    const char* nul = static_cast<const char*>(std::memchr(bytes, '\0', size));
    size_t query_len = nul ? static_cast<size_t>(nul - bytes) : size;
    if (query_len > static_cast<size_t>(KYV_QUERY_MAX))
        query_len = KYV_QUERY_MAX;
    std::unique_ptr<char[]> query = kyv_fuzz_copy(bytes, query_len);

    const char* path_bytes = nul ? nul + 1 : bytes;
    size_t path_len = nul ? static_cast<size_t>(bytes + size - path_bytes) : query_len;
    if (const char* inner = static_cast<const char*>(std::memchr(path_bytes, '\0', path_len)))
        path_len = static_cast<size_t>(inner - path_bytes);
    std::unique_ptr<char[]> path = kyv_fuzz_copy(path_bytes, path_len);

    kyv_fuzz_split(query.get(), query_len);
    QuerySplit split;
    kyv_split_query(query.get(), &split);

    kyv_fuzz_extension(path.get(), path_len);
    kyv_fuzz_type_filter(path.get(), path_len, split.type_filter);
    kyv_fuzz_type_filter(path.get(), path_len, query.get());
    kyv_fuzz_pattern(path.get(), path_len, split.search_text);

    int64_t byte_count = 0;
    std::memcpy(&byte_count, data, size < KYV_SIZE_BYTES ? size : KYV_SIZE_BYTES);
    kyv_fuzz_size(byte_count);
    return 0;
}
