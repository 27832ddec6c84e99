#include "actions/open_navigate.hpp"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "index/file_index.hpp"
#include "index/indexing.hpp"

// A fresh index of the new working directory, with an empty search line on its first row.
static void kyv_reindex_from_top(InterfaceState& st)
{
    kyv_restart_indexing();
    st.query[0] = '\0';
    st.cursor = 0;
    st.scroll_offset = 0;
}

// Enter: a file ends the interface with the editor request; a directory is entered.
bool kyv_open_highlighted(InterfaceState& st)
{
    std::string dir_path;
    {
        std::scoped_lock lock(files_mutex);
        int position = kyv_highlighted_position(st);
        if (position < 0)
            return false;
        const FileEntry& entry = files[position];
        if (!entry.is_dir) {
            char resolved[KYV_PATH_MAX];
            const char* chosen = realpath(entry.path, resolved) ? resolved : entry.path;
            if (st.chosen_path) {
                std::free(*st.chosen_path);
                *st.chosen_path = strdup(chosen);
            }
            std::free(st.editor_command);
            st.editor_command = strdup("vim");
            return true;
        }
        dir_path = entry.path;
    }
    if (chdir(dir_path.c_str()) == 0)
        kyv_reindex_from_top(st);
    return false;
}

// Ctrl-U: up one directory, unless already at the root.
void kyv_go_to_parent(InterfaceState& st)
{
    char cwd[KYV_PATH_MAX];
    if (!getcwd(cwd, sizeof cwd) || std::strcmp(cwd, "/") == 0)
        return;
    if (chdir("..") == 0)
        kyv_reindex_from_top(st);
}
