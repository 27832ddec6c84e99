#include "actions/open_navigate.hpp"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "index/file_index.hpp"
#include "index/indexing.hpp"

namespace {

// A fresh index of the new working directory, with an empty search line on its first row.
void kyv_reindex_from_top(MatchList& list)
{
    kyv_restart_indexing();
    list.query[0] = '\0';
    list.cursor = 0;
    list.scroll_offset = 0;
}

}  // namespace

bool kyv_open_highlighted(MatchList& list, EditorRequest& editor)
{
    std::string dir_path;
    {
        std::scoped_lock lock(files_mutex);
        int position = kyv_highlighted_position(list);
        if (position < 0)
            return false;
        const FileEntry& entry = files[position];
        if (!entry.is_dir) {
            char resolved[KYV_PATH_MAX];
            const char* chosen = realpath(entry.path, resolved) ? resolved : entry.path;
            if (editor.chosen_path) {
                std::free(*editor.chosen_path);
                *editor.chosen_path = strdup(chosen);
            }
            std::free(editor.editor_command);
            editor.editor_command = strdup("vim");
            return true;
        }
        dir_path = entry.path;
    }
    if (chdir(dir_path.c_str()) == 0)
        kyv_reindex_from_top(list);
    return false;
}

void kyv_go_to_parent(MatchList& list)
{
    char cwd[KYV_PATH_MAX];
    if (getcwd(cwd, sizeof cwd)) {
        if (std::strcmp(cwd, "/") != 0 && chdir("..") == 0)
            kyv_reindex_from_top(list);
        return;
    }
    // The working directory has no name any more (another program removed it, or a
    // directory above it): up from the run's physical path to the nearest directory that is
    // still there.
    std::string up;
    {
        std::scoped_lock lock(files_mutex);
        up = index_root;
    }
    if (up.empty() || up[0] != '/')
        return;
    while (up != "/") {
        size_t slash = up.rfind('/');
        up.resize(slash == 0 ? 1 : slash);
        if (chdir(up.c_str()) == 0) {
            kyv_reindex_from_top(list);
            return;
        }
    }
}
