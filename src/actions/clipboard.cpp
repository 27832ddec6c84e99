#include "actions/clipboard.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "index/file_index.hpp"
#include "state/selection.hpp"
#include "sys/fd.hpp"
#include "sys/process.hpp"

namespace {

// Is the environment variable name set, and not empty?
bool kyv_env_set(const char* name)
{
    const char* value = std::getenv(name);
    return value && value[0] != '\0';
}

// Hands the prepared standard input to the clipboard program and waits for it.
void kyv_run_clipboard(ProgramSpec& job)
{
    job.argv = kyv_clipboard_command();
    kyv_run_program(job);
}

}  // namespace

std::vector<std::string> kyv_clipboard_command()
{
    // xclip needs an X server; a Wayland session without one (no XWayland) copies through
    // wl-copy, which writes the regular clipboard by default.
    if (!kyv_env_set("DISPLAY") && kyv_env_set("WAYLAND_DISPLAY"))
        return {"wl-copy"};
    return {"xclip", "-selection", "clipboard"};
}

std::string kyv_join_clipboard_paths(const std::string* paths, int count)
{
    std::string text;
    for (int i = 0; i < count; i++) {
        // Each path is counted with the line feed that follows it, the last one included.
        if (text.size() + paths[i].size() + 1 > static_cast<size_t>(KYV_CLIPBOARD_MAX))
            continue;
        text += paths[i];
        text += '\n';
    }
    if (!text.empty())
        text.pop_back();
    return text;
}

void kyv_copy_paths_to_clipboard(const MatchList& list)
{
    if (list.match_count < 1)
        return;
    std::vector<std::string> resolved;
    std::string single;
    bool marked = false;
    {
        std::scoped_lock lock(files_mutex);
        kyv_selection_follow_index();
        marked = selected_count > 0;
        if (marked) {
            int places = std::min(selected_count, KYV_CLIPBOARD_PATHS);
            char buf[KYV_PATH_MAX];
            for (int i = 0; i < places; i++) {
                int position = selected_indices[i];
                if (position < 0 || position >= file_count)
                    continue;
                if (realpath(files[position].path, buf))
                    resolved.emplace_back(buf);
            }
        } else {
            int position = kyv_highlighted_position(list);
            if (position < 0)
                return;
            single = files[position].path;
        }
    }
    if (!marked) {
        char buf[KYV_PATH_MAX];
        if (!realpath(single.c_str(), buf))
            return;
        resolved.emplace_back(buf);
    }
    std::string text = kyv_join_clipboard_paths(resolved.data(), static_cast<int>(resolved.size()));
    if (text.empty())
        return;
    ProgramSpec job;
    job.stdin_kind = STDIN_TEXT;
    job.stdin_text = text;
    kyv_run_clipboard(job);
}

void kyv_copy_contents_to_clipboard(const MatchList& list)
{
    if (list.match_count < 1)
        return;
    std::string path;
    if (!kyv_copy_highlighted_path(list, path, true))
        return;
    // O_NONBLOCK keeps a FIFO from hanging the open; only a regular file has bytes to give,
    // a device or a FIFO could feed the clipboard without end.
    UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file)
        return;
    struct stat st_file;
    if (fstat(file.get(), &st_file) != 0 || !S_ISREG(st_file.st_mode))
        return;
    fcntl(file.get(), F_SETFL, fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);
    ProgramSpec job;
    job.stdin_kind = STDIN_FILE;
    job.stdin_fd = file.get();
    kyv_run_clipboard(job);
}
