// The regular-expression test of the search text: case-insensitive extended patterns, run
// byte-wise in the C locale, and the size guard that refuses a pattern before it is compiled
// when compiling it would take too long. No state, no lock, safe on any thread.
#pragma once

#include <regex.h>

// Does the case-insensitive extended pattern match path? A bad pattern matches nothing.
// Compiled anew on every call.
bool kyv_regex_match(const char* path, const char* pattern);

// Compiled once per rebuild (and scan thread) in the C locale, run on every entry.
struct CompiledPattern {
    regex_t regex;
    bool ok = false;
};
// Compiles pattern in the C locale; false (and nothing to free) when it does not compile or
// would grow too large to compile in time.
bool kyv_compile_pattern(CompiledPattern* compiled, const char* pattern);
// Does the compiled pattern match path? One that did not compile matches nothing, and an
// execution error counts as no match.
bool kyv_pattern_matches(const CompiledPattern* compiled, const char* path);
void kyv_free_pattern(CompiledPattern* compiled);

// The byte after the bracket expression that opens at p ("[", "[^", a leading "]", "[:class:]"
// and the like inside), or none when it is not closed.
const char* kyv_skip_bracket(const char* p);
