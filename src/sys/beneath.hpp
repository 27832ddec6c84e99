// Opening a path relative to a held directory descriptor without following a symbolic
// link in any component and without ever leaving that directory, and making a fresh file
// in such a directory. No state, no lock.
#pragma once

#include <sys/types.h>

#include <string>

#include "sys/fd.hpp"

// Opens path (relative, "./" allowed, no ".." that leaves dir_fd) below dir_fd with flags
// (O_CLOEXEC is added); a link anywhere on the way, the last component too, fails with
// ELOOP, an escape with EXDEV. -1 with errno set on failure. Uses openat2 and, where the
// kernel lacks it, one O_NOFOLLOW openat per component.
int kyv_open_beneath(int dir_fd, const char* path, int flags);
// The same, always one component at a time (what a kernel without openat2 gets).
int kyv_open_beneath_by_components(int dir_fd, const char* path, int flags);
// Opens the directory that holds path's last component, below dir_fd as above, and puts that
// component into name. Fails (EINVAL) for a path whose last component is empty, "." or "..".
UniqueFd kyv_open_parent_beneath(int dir_fd, const char* path, std::string& name);
// Creates a new file in dir_fd under a name of prefix and six random characters, never
// through a link and never one that existed before (O_CREAT | O_EXCL), open for reading and
// writing with mode (less the umask); puts the name into name. An empty owner on failure.
UniqueFd kyv_create_fresh_file(int dir_fd, const char* prefix, mode_t mode, std::string& name);
