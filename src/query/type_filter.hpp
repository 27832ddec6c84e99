// The extension, the type filter after the colon and the regular-expression test.
// Pure functions on their arguments: no state, no lock, safe on any thread.
#pragma once

#include <regex.h>

// The text after the last dot of path, or "" when there is none or it is the first byte.
const char* kyv_get_file_extension(const char* path);
// Does path pass filter (":ext", ":img", ":doc"; none, "" and ":" pass everything)?
bool kyv_matches_file_type_filter(const char* path, const char* filter);
// Does the case-insensitive extended pattern match path? A bad pattern matches nothing.
bool kyv_regex_match(const char* path, const char* pattern);

// Compiled once per rebuild (and scan thread) in the C locale, run on every entry.
struct CompiledPattern {
    regex_t regex;
    bool ok = false;
};
bool kyv_compile_pattern(CompiledPattern* compiled, const char* pattern);
bool kyv_pattern_matches(const CompiledPattern* compiled, const char* path);
void kyv_free_pattern(CompiledPattern* compiled);

// The byte after the bracket expression that opens at p, or none when it is not closed.
const char* kyv_skip_bracket(const char* p);
