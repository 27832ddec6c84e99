/*
 * Copies the highlighted entry's path under the index lock, so it stays usable afterwards.
 */
#include "interface/interface_state.hpp"

#include <mutex>

bool kyv_copy_highlighted_path(const InterfaceState& st, std::string& out, bool files_only)
{
    std::scoped_lock lock(files_mutex);
    int position = kyv_highlighted_position(st);
    // The sign test comes first: -1 must not index files.
    if (position < 0 || (files_only && files[position].is_dir))
        return false;
    out = files[position].path;
    return true;
}
