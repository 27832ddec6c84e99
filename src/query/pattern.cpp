#include "query/pattern.hpp"

#include <locale.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

constexpr int KYV_REGEX_FLAGS = REG_EXTENDED | REG_ICASE;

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

// The largest pattern, by the estimate below, that the matcher is given, and how deep its
// repetitions may nest. The regex library copies a repeated part once per count ("x{3}" is
// "xxx", "x+" is "xx*"), and its compile time grows far faster than the copies when
// repetitions nest or stack over parts that may match nothing, above all after an anchor:
// "a" and 25 "+" would take gigabytes, "a+?" ten times over two minutes, "^(){,}{1,50}" and
// "^(((a?){0,5}){0,5}){0,5}" minutes, and the pattern is compiled again on every key. Within
// both limits it compiles in a small fraction of a second.
constexpr uint64_t KYV_PATTERN_NODES_MAX = 256;
// Each repetition adds one to the nesting, or two when the part it repeats may match nothing:
// "(ab+)*" is two, "a*?" and "(a*){2}" three, "(a?)+?" and "(){,}{2}" four.
constexpr int KYV_REPEAT_NESTING_MAX = 3;
constexpr int KYV_REPEAT_OVER_EMPTY = 2;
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

// A count list: the copies it makes and whether it allows none ("{0,3}", "{,}").
struct RepeatCount {
    uint64_t copies = 0;   // 0: no count list
    bool allows_none = false;
};

// Reads the count list of "{m}", "{m,}", "{,n}", "{m,n}" or "{,}" at p (just past the
// brace); sets *end past the closing brace when there is one.
RepeatCount kyv_read_repeat_count(const char* p, const char** end)
{
    uint64_t low = 0, high = 0;
    bool has_low = false, comma = false;
    while (*p && *p != '}') {
        const char c = kyv_next_count_char(&p);
        if (c == ',' && !comma) {
            comma = true;
        } else if (c >= '0' && c <= '9') {
            uint64_t& bound = comma ? high : low;
            bound = std::min<uint64_t>(bound * KYV_DECIMAL_BASE + static_cast<uint64_t>(c - '0'),
                                       KYV_PATTERN_NODES_MAX);
            has_low = has_low || !comma;
        } else {
            return {};
        }
    }
    // "{}" is no count list; "{,}" is one, the same as "*".
    if (*p != '}' || (!has_low && !comma))
        return {};
    *end = p + 1;
    return {std::max((comma ? std::max(low, high) : low) + 1, KYV_REPEAT_FACTOR), low == 0};
}


// Does the escape at p (a backslash and the byte after it) match without using up a byte
// (a word edge, a buffer edge, a back-reference that may be empty)?
bool kyv_is_empty_escape(const char* p)
{
    return p[1] && std::strchr("bB<>`'123456789", p[1]) != nullptr;
}

// Is pattern larger than the limits by an estimate from its text? Every atom counts one, a
// group the sum of its contents, and each repetition multiplies the atom or group before it:
// a count by the copies it asks for, "*", "?" and "+" by two. The nesting of an atom is what
// its repetitions add, of a group the deepest inside it plus what those on the group add.
// A back-reference with any repetition is refused too: the library tries the ways to split
// the path between them one by one, and "(a*)*\1x" takes over a minute on 400 bytes.
bool kyv_is_pattern_too_large(const char* pattern)
{
    // The atom a repetition would apply to.
    struct Atom {
        uint64_t size = 0;
        int nesting = 0;
        bool may_be_empty = false;
    };
    struct Group {
        uint64_t total = 0;            // closed atoms of the group
        int deepest = 0;               // the deepest nesting of the closed atoms
        bool branch_empty = true;      // every closed atom of this branch may match nothing
        bool any_branch_empty = false; // an earlier branch may match nothing
        Atom last;
    };
    Group groups[KYV_PATTERN_DEPTH_MAX + 1];
    int depth = 0;
    bool has_back_reference = false, has_repetition = false;
    auto cap = [](uint64_t n) { return std::min(n, KYV_PATTERN_NODES_MAX + 1); };
    auto close_last = [&] {
        Group& g = groups[depth];
        if (g.last.size == 0)   // no atom yet
            return;
        g.total = cap(g.total + g.last.size);
        g.deepest = std::max(g.deepest, g.last.nesting);
        g.branch_empty = g.branch_empty && g.last.may_be_empty;
        g.last = Atom{};
    };
    auto add_atom = [&](bool may_be_empty) {
        close_last();
        groups[depth].last = Atom{1, 0, may_be_empty};
    };
    // True when the repetition takes the pattern past the nesting limit.
    auto repeat_last = [&](uint64_t copies, bool allows_none) {
        Atom& last = groups[depth].last;
        has_repetition = true;
        last.size = cap(last.size * copies + 1);
        last.nesting += last.may_be_empty ? KYV_REPEAT_OVER_EMPTY : 1;
        last.may_be_empty = last.may_be_empty || allows_none;
        return last.nesting > KYV_REPEAT_NESTING_MAX;
    };
    for (const char* p = pattern; *p;) {
        switch (*p) {
        case '\\':
            has_back_reference = has_back_reference || (p[1] >= '1' && p[1] <= '9');
            add_atom(kyv_is_empty_escape(p));
            p += p[1] ? 2 : 1;
            continue;
        case '[':
            add_atom(false);
            if (const char* after = kyv_skip_bracket(p))
                p = after;
            else
                p += std::strlen(p);   // not closed: the rest is the bracket
            continue;
        case '^':
        case '$':
            add_atom(true);
            break;
        case '|': {
            close_last();
            Group& g = groups[depth];
            g.any_branch_empty = g.any_branch_empty || g.branch_empty;
            g.branch_empty = true;
            break;
        }
        case '(':
            if (depth == KYV_PATTERN_DEPTH_MAX)
                return true;
            close_last();
            groups[++depth] = Group{};
            break;
        case ')':
            if (depth > 0) {
                close_last();
                const Group& g = groups[depth];
                const Atom inner{cap(g.total + 1), g.deepest, g.any_branch_empty || g.branch_empty};
                depth--;
                groups[depth].last = inner;
            } else {
                add_atom(false);
            }
            break;
        case '+':
            if (repeat_last(KYV_REPEAT_FACTOR, false))
                return true;
            break;
        case '*':
        case '?':
            if (repeat_last(KYV_REPEAT_FACTOR, true))
                return true;
            break;
        case '{': {
            const char* end = nullptr;
            const RepeatCount count = kyv_read_repeat_count(p + 1, &end);
            if (count.copies) {
                if (repeat_last(count.copies, count.allows_none))
                    return true;
                p = end;
                continue;
            }
            add_atom(false);
            break;
        }
        default:
            add_atom(false);
            break;
        }
        p++;
    }
    uint64_t nodes = 0;
    for (int d = depth; d >= 0; d--)
        nodes = cap(nodes + groups[d].total + groups[d].last.size);
    return nodes > KYV_PATTERN_NODES_MAX || (has_back_reference && has_repetition);
}

}  // namespace

const char* kyv_skip_bracket(const char* p)
{
    p++;
    if (*p == '^')
        p++;
    if (*p == ']')
        p++;
    for (; *p; p++) {
        if (*p == ']')
            return p + 1;
        if (*p == '[' && (p[1] == ':' || p[1] == '.' || p[1] == '=')) {
            const char close[] = {p[1], ']', '\0'};
            const char* end = std::strstr(p + 2, close);
            if (!end)
                return nullptr;
            p = end + 1;
        }
    }
    return nullptr;
}

bool kyv_regex_match(const char* path, const char* pattern)
{
    CompiledPattern compiled;
    if (!kyv_compile_pattern(&compiled, pattern))
        return false;
    bool matched = kyv_pattern_matches(&compiled, path);
    kyv_free_pattern(&compiled);
    return matched;
}

bool kyv_compile_pattern(CompiledPattern* compiled, const char* pattern)
{
    compiled->ok = false;
    if (kyv_is_pattern_too_large(pattern))
        return false;
    ScopedCLocale c_locale;
    compiled->ok = regcomp(&compiled->regex, pattern, KYV_REGEX_FLAGS) == 0;
    return compiled->ok;
}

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
