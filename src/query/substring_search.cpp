// Why the substring search looks as it does: candidates are found 16 positions at a time by
// comparing the needle's first and last bytes (SSE2), then checked whole; the required
// literal lets a pattern run only on paths that could match it.
#include "query/substring_search.hpp"

#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "query/pattern.hpp"

namespace {

#if defined(__SSE2__)
constexpr size_t KYV_SIMD_WIDTH = 16;
#endif

// Bytes that stand for themselves after a backslash in an extended pattern.
bool kyv_is_escaped_literal(char c)
{
    return c != '\0' && std::strchr(".[](){}|*+?\\^$", c) != nullptr;
}

bool kyv_is_quantifier(char c)
{
    return c == '*' || c == '+' || c == '?' || c == '{';
}

}  // namespace

// Candidates are found 16 at a time by comparing the needle's first and last bytes, then
// checked whole.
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


// The longest run of plain characters outside groups and brackets that no quantifier makes
// optional, lower-cased since the pattern ignores the case of A to Z. A path without that text
// cannot match, so the pattern runs only on the others.
size_t kyv_required_literal(const char* pattern, char* out)
{
    if (std::strchr(pattern, '|'))
        return 0;
    std::string run;
    size_t best = 0;
    int depth = 0;
    auto end_run = [&] {
        if (run.size() > best) {
            std::memcpy(out, run.data(), run.size());
            best = run.size();
        }
        run.clear();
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
                run += literal >= 'A' && literal <= 'Z' ? static_cast<char>(literal - 'A' + 'a')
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
