// Owns the ordering of the index: the Ctrl-V sort, the end-of-walk sort and the parallel
// sort engine under both. Both sorts take files_mutex themselves; the flag that keeps a
// Ctrl-V from moving records while the end-of-walk sort plans its moves is under it too.
#pragma once

#include <atomic>

// Sorts the whole index in place under files_mutex (Ctrl-V), with the mode read once.
// While the end-of-walk sort runs it moves nothing: that sort picks up the new mode and
// sorts again by it.
void kyv_sort_files();
// The end-of-walk sort: takes small sort keys under the lock, sorts them outside it, then
// moves the records into order in one hold; starts again when records were appended or the
// mode changed meanwhile. Gives up (false) once *cancel is set, leaving the index as it was.
bool kyv_sort_files_at_walk_end(const std::atomic<bool>* cancel = nullptr);
// Called by the end-of-walk sort outside the lock while its keys are being sorted (tests).
extern std::atomic<void (*)()> index_end_sort_hook;
