#include "query/type_filter.hpp"

#include <locale.h>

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

// Compiles pattern in the C locale; false (and nothing to free) when it does not compile.
bool kyv_compile_pattern(CompiledPattern* compiled, const char* pattern)
{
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
