#include "query/type_filter.hpp"

#include <cstring>

namespace {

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

}  // namespace

const char* kyv_get_file_extension(const char* path)
{
    const char* dot = std::strrchr(path, '.');
    if (!dot || dot == path)
        return "";
    return dot + 1;
}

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
