// The extension and the type filter after the colon. Pure functions on their arguments: no
// state, no lock, safe on any thread.
#pragma once

// The text after the last dot of path, or "" when there is none or it is the first byte.
const char* kyv_get_file_extension(const char* path);
// Does path pass filter (":ext", ":img", ":doc"; none, "" and ":" pass everything)?
bool kyv_matches_file_type_filter(const char* path, const char* filter);
