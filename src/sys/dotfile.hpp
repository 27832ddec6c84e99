// Reads and atomically rewrites the line files in the home directory. No shared state.
#pragma once

#include <string>
#include <vector>

#include "sys/fd.hpp"

// "$HOME/<name>" into out (4096 bytes); false when HOME is unset or empty or the path does
// not fit.
bool kyv_dotfile_path(const char* name, char* out, size_t out_size);
// Writes each line followed by a line feed to a temporary file beside the target (the
// target of a symbolic link), flushes it and renames it over the target. On any failure
// the old file stays as it was and no temporary file is left. The new file keeps the old
// one's mode (0600 when there was none). True when it was replaced.
bool kyv_write_lines_atomically(const char* path, const std::vector<const char*>& lines);

// The dot-file "$HOME/<name>" open for reading, or none (HOME unset, no file, no access).
UniqueFile kyv_open_dotfile(const char* name);
// Rewrites "$HOME/<name>" atomically with the lines; false when HOME is unset or it failed.
bool kyv_save_dotfile(const char* name, const std::vector<const char*>& lines);
