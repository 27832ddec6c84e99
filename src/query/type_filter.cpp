#include "query/type_filter.hpp"

#include <locale.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

constexpr int KYV_REGEX_FLAGS = REG_EXTENDED | REG_ICASE;

// The named groups after the colon and their extensions, in the order they are compared.
struct ExtensionGroup {
    const char* name;
    const char* const* extensions;
};
constexpr const char* KYV_IMG_EXTENSIONS[] = {"jpg", "jpeg", "png", "gif", "bmp", "svg", nullptr};
constexpr const char* KYV_DOC_EXTENSIONS[] = {"txt", "md", "pdf", "doc", "docx", nullptr};
constexpr ExtensionGroup KYV_EXTENSION_GROUPS[] = {
    {"img", KYV_IMG_EXTENSIONS},
    {"doc", KYV_DOC_EXTENSIONS},
};

// Only A to Z fold, whatever locale the process has set.
char kyv_ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Are a and b the same string when only A to Z are folded?
bool kyv_is_ascii_case_equal(const char* a, const char* b)
{
    for (; *a && *b; a++, b++)
        if (kyv_ascii_lower(*a) != kyv_ascii_lower(*b))
            return false;
    return *a == *b;
}

// The C locale, made once: patterns are compiled and run byte-wise in it even though the
// program takes its character type from the environment.
locale_t kyv_c_locale()
{
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c_locale;
}

// Switches the calling thread to the C locale for a scope.
class ScopedCLocale {
public:
    ScopedCLocale()
    {
        locale_t c = kyv_c_locale();
        if (c)
            old_ = uselocale(c);
    }
    ~ScopedCLocale()
    {
        if (old_)
            uselocale(old_);
    }
    ScopedCLocale(const ScopedCLocale&) = delete;
    ScopedCLocale& operator=(const ScopedCLocale&) = delete;

private:
    locale_t old_ = nullptr;
};

// The largest pattern, by the estimate below, that the matcher is given, and the most
// repetitions that may apply one over another ("a+?" and "(ab+)*" are two, "((a?)+){2}"
// three). The regex library copies a repeated part once per count ("x{3}" is "xxx", "x+" is
// "xx*"), and its compile time grows far faster than the copies when repetitions of parts
// that may be empty nest or stack, above all after an anchor: "a" and 25 "+" would take
// gigabytes, "a+?" ten times over two minutes, "((a?){,7}){5,}" seconds and
// "^(((a?){0,5}){0,5}){0,5}" minutes, and the pattern is compiled again on every key. Within
// both limits it compiles in a small fraction of a second.
constexpr uint64_t KYV_PATTERN_NODES_MAX = 256;
constexpr int KYV_REPEAT_NESTING_MAX = 2;
// What "*", "?" and "+" multiply the part before them by in the estimate.
constexpr uint64_t KYV_REPEAT_FACTOR = 2;
constexpr int KYV_PATTERN_DEPTH_MAX = 256;
constexpr int KYV_DECIMAL_BASE = 10;

// The next character of a count list at *p, which the regex library also takes escaped
// ("\\0" is a digit there, "\\," a comma); advances *p past it.
char kyv_next_count_char(const char** p)
{
    const char* at = *p;
    if (at[0] == '\\' && at[1]) {
        *p = at + 2;
        return at[1];
    }
    *p = at + 1;
    return at[0];
}

// Reads the count list of "{m}", "{m,}", "{,n}", "{m,n}" or "{,}" at p (just past the brace); returns the
// copies it asks for and sets *end past the closing brace, or 0 when it is no count list.
uint64_t kyv_read_repeat_count(const char* p, const char** end)
{
    uint64_t low = 0, high = 0;
    bool has_low = false, has_high = false, comma = false;
    while (*p && *p != '}') {
        const char c = kyv_next_count_char(&p);
        if (c == ',' && !comma) {
            comma = true;
        } else if (c >= '0' && c <= '9') {
            uint64_t& bound = comma ? high : low;
            bound = std::min<uint64_t>(bound * KYV_DECIMAL_BASE + static_cast<uint64_t>(c - '0'),
                                       KYV_PATTERN_NODES_MAX);
            (comma ? has_high : has_low) = true;
        } else {
            return 0;
        }
    }
    // "{}" is no count list; "{,}" is one, the same as "*".
    if (*p != '}' || (!has_low && !comma))
        return 0;
    *end = p + 1;
    return std::max((comma ? std::max(low, high) : low) + 1, KYV_REPEAT_FACTOR);
}

// Skips a bracket expression that opens at p ("[", "[^", a leading "]", "[:class:]" and the
// like inside); returns the byte after it, or the end of the string when it is not closed.
const char* kyv_skip_bracket(const char* p)
{
    p++;
    if (*p == '^')
        p++;
    if (*p == ']')
        p++;
    for (; *p && *p != ']'; p++) {
        if (*p == '[' && (p[1] == ':' || p[1] == '=' || p[1] == '.')) {
            const char kind = p[1];
            const char* close = p + 2;
            while (*close && !(close[0] == kind && close[1] == ']'))
                close++;
            if (!*close)
                return close;
            p = close + 1;
        }
    }
    return *p ? p + 1 : p;
}

// Is pattern larger than the limits by an estimate from its text? Every atom counts one, a
// group the sum of its contents, and each repetition multiplies the atom or group before it:
// a count by the copies it asks for, "*", "?" and "+" by two. The nesting of an atom is the
// number of repetitions on it, of a group the deepest inside it plus those on the group.
bool kyv_is_pattern_too_large(const char* pattern)
{
    struct Group {
        uint64_t total = 0;   // closed atoms of the group
        uint64_t last = 0;    // the atom a repetition would apply to
        int deepest = 0;      // the deepest nesting of the closed atoms
        int last_nesting = 0;
    };
    Group groups[KYV_PATTERN_DEPTH_MAX + 1];
    int depth = 0;
    auto cap = [](uint64_t n) { return std::min(n, KYV_PATTERN_NODES_MAX + 1); };
    auto add_atom = [&](uint64_t size, int nesting) {
        Group& g = groups[depth];
        g.total = cap(g.total + g.last);
        g.deepest = std::max(g.deepest, g.last_nesting);
        g.last = size;
        g.last_nesting = nesting;
    };
    auto repeat_last = [&](uint64_t copies) {
        Group& g = groups[depth];
        g.last = cap(g.last * copies + 1);
        return ++g.last_nesting > KYV_REPEAT_NESTING_MAX;
    };
    for (const char* p = pattern; *p;) {
        Group& g = groups[depth];
        switch (*p) {
        case '\\':
            add_atom(1, 0);
            p += p[1] ? 2 : 1;
            continue;
        case '[':
            add_atom(1, 0);
            p = kyv_skip_bracket(p);
            continue;
        case '(':
            if (depth == KYV_PATTERN_DEPTH_MAX)
                return true;
            add_atom(0, 0);
            groups[++depth] = Group{};
            break;
        case ')':
            if (depth > 0) {
                const uint64_t inner = cap(g.total + g.last + 1);
                const int nesting = std::max(g.deepest, g.last_nesting);
                depth--;
                groups[depth].last = inner;
                groups[depth].last_nesting = nesting;
            } else {
                add_atom(1, 0);
            }
            break;
        case '+':
        case '*':
        case '?':
            if (repeat_last(KYV_REPEAT_FACTOR))
                return true;
            break;
        case '{': {
            const char* end = nullptr;
            if (const uint64_t copies = kyv_read_repeat_count(p + 1, &end)) {
                if (repeat_last(copies))
                    return true;
                p = end;
                continue;
            }
            add_atom(1, 0);
            break;
        }
        default:
            add_atom(1, 0);
            break;
        }
        p++;
    }
    uint64_t nodes = 0;
    for (int d = depth; d >= 0; d--)
        nodes = cap(nodes + groups[d].total + groups[d].last);
    return nodes > KYV_PATTERN_NODES_MAX;
}

}  // namespace

// The text after the last dot of path, or "" when there is none or it is the first byte.
const char* kyv_get_file_extension(const char* path)
{
    const char* dot = std::strrchr(path, '.');
    if (!dot || dot == path)
        return "";
    return dot + 1;
}

// Does path pass the type filter?
bool kyv_matches_file_type_filter(const char* path, const char* filter)
{
    if (!filter || filter[0] != ':' || filter[1] == '\0')
        return true;
    const char* extension = kyv_get_file_extension(path);
    const char* name = filter + 1;
    for (const ExtensionGroup& group : KYV_EXTENSION_GROUPS) {
        if (std::strcmp(name, group.name) != 0)
            continue;
        for (const char* const* e = group.extensions; *e; e++)
            if (kyv_is_ascii_case_equal(extension, *e))
                return true;
        return false;
    }
    return kyv_is_ascii_case_equal(extension, name);
}

// Does the case-insensitive extended pattern match path? Compiled anew for this one call.
bool kyv_regex_match(const char* path, const char* pattern)
{
    CompiledPattern compiled;
    if (!kyv_compile_pattern(&compiled, pattern))
        return false;
    bool matched = kyv_pattern_matches(&compiled, path);
    kyv_free_pattern(&compiled);
    return matched;
}

// Compiles pattern in the C locale; false (and nothing to free) when it does not compile or
// would grow too large to compile in time.
bool kyv_compile_pattern(CompiledPattern* compiled, const char* pattern)
{
    compiled->ok = false;
    if (kyv_is_pattern_too_large(pattern))
        return false;
    ScopedCLocale c_locale;
    compiled->ok = regcomp(&compiled->regex, pattern, KYV_REGEX_FLAGS) == 0;
    return compiled->ok;
}

// Does the compiled pattern match path? A pattern that did not compile matches nothing, and
// an execution error counts as no match.
bool kyv_pattern_matches(const CompiledPattern* compiled, const char* path)
{
    if (!compiled->ok)
        return false;
    ScopedCLocale c_locale;
    return regexec(&compiled->regex, path, 0, nullptr, 0) == 0;
}

void kyv_free_pattern(CompiledPattern* compiled)
{
    if (compiled->ok)
        regfree(&compiled->regex);
    compiled->ok = false;
}
