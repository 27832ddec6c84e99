// The substring search of the match list: a byte-substring test and the text every match
// of a pattern must contain. Pure functions; no state, no lock.
#pragma once

#include <cstddef>

// Does needle (m bytes) occur as a contiguous byte sequence in the first n bytes of hay?
bool kyv_contains_bytes(const char* hay, size_t n, const char* needle, size_t m);
// Writes into out (room for strlen(pattern) + 1 bytes) a lower-cased text that every match
// of the extended pattern contains, and returns its length; 0 when there is none to give
// (an alternative anywhere, or no plain character outside groups and brackets).
size_t kyv_required_literal(const char* pattern, char* out);
