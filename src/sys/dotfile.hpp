// Reads and atomically rewrites the line files in the home directory. No shared state.
#pragma once

#include <optional>
#include <string>
#include <vector>

// "$HOME/<name>" into out (KYV_PATH_MAX bytes); false when HOME is unset or empty or the path does
// not fit.
bool kyv_dotfile_path(const char* name, char* out, size_t out_size);
// A symbolic link is followed (to the file it leads to, through further links) only when
// every link on the way and the file reached belong to the user we run as; otherwise the
// file counts as absent for reading and is not rewritten.
//
// Writes each line followed by a line feed to a temporary file beside the target (the
// target of a symbolic link), flushes it and renames it over the target. On any failure
// the old file stays as it was and no temporary file is left. The new file keeps the old
// one's mode (0600 when there was none) and, where we may, its owner. An old file that is
// not a regular file, that has no write permission for its owner or that we may not write
// is kept as it is. True when it was replaced.
bool kyv_write_lines_atomically(const char* path, const std::vector<const char*>& lines);

// The first max_lines lines of the file at path, line feeds removed, each cut to its first
// max_len bytes; nothing when it is no regular file we may read (a pipe, a device, a link
// to either, no file, no access). The file is opened without blocking and at most 1 MiB
// of it is read, whatever it holds.
std::optional<std::vector<std::string>> kyv_read_lines(const char* path, int max_lines,
                                                      size_t max_len);
// The same for the dot-file "$HOME/<name>"; nothing when HOME is unset.
std::optional<std::vector<std::string>> kyv_read_dotfile(const char* name, int max_lines,
                                                        size_t max_len);
// Rewrites "$HOME/<name>" atomically with the lines; false when HOME is unset or it failed.
bool kyv_save_dotfile(const char* name, const std::vector<const char*>& lines);
