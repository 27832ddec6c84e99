#include "actions/backup_delete.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "index/file_index.hpp"
#include "index/indexing.hpp"
#include "state/selection.hpp"
#include "sys/fd.hpp"
#include "sys/process.hpp"
#include "ui/dialogs.hpp"

constexpr int KYV_DIR_OPEN_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// "dir/.stem<suffix>.ext.bak", or "dir/.name<suffix>.bak" for a name without a dot.
bool kyv_make_backup_path(const char* path, const char* suffix, char* out, size_t out_size)
{
    if (out_size == 0)
        return false;
    const char* slash = std::strrchr(path, '/');
    const char* base = slash ? slash + 1 : path;
    // A path without a directory part gets its backup in the working directory.
    std::string dir = slash ? std::string(path, static_cast<size_t>(slash - path)) + "/" : "";
    const char* dot = std::strrchr(base, '.');
    int n;
    if (dot) {
        n = std::snprintf(out, out_size, "%s.%.*s%s%s.bak", dir.c_str(),
                          static_cast<int>(dot - base), base, suffix, dot);
    } else {
        n = std::snprintf(out, out_size, "%s.%s%s.bak", dir.c_str(), base, suffix);
    }
    if (n < 0 || static_cast<size_t>(n) >= out_size || n > KYV_PATH_MAX - 1) {
        out[0] = '\0';
        return false;
    }
    return true;
}

// Ctrl-B: cp -- FILE BACKUP beside the highlighted file.
void kyv_backup_highlighted(const MatchList& list)
{
    if (list.match_count < 1)
        return;
    std::string path;
    if (!kyv_copy_highlighted_path(list, path, true))
        return;
    char suffix[KYV_TIMESTAMP_SIZE];
    time_t now = std::time(nullptr);
    struct tm local;
    if (!localtime_r(&now, &local) || std::strftime(suffix, sizeof suffix, "_%Y%m%d_%H%M%S", &local) == 0)
        return;
    char backup[KYV_PATH_MAX];
    if (!kyv_make_backup_path(path.c_str(), suffix, backup, sizeof backup))
        return;
    ProgramSpec cp;
    cp.argv = {"cp", "--", path, backup};
    kyv_run_program(cp);
}

// Deletes everything inside the open directory dir_fd (which it takes over): 0, or -1 at
// the first failure, which leaves the rest of this directory alone.
static int kyv_delete_contents(UniqueFd dir_fd)
{
    int fd = dir_fd.get();
    UniqueDir dir(fdopendir(fd));
    if (!dir)
        return -1;
    dir_fd.release();
    int result = 0;
    while (result == 0) {
        errno = 0;
        struct dirent* entry = readdir(dir.get());
        if (!entry) {
            if (errno != 0)
                result = -1;
            break;
        }
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        struct stat st;
        if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (!S_ISDIR(st.st_mode)) {
            result = unlinkat(fd, name, 0);
            continue;
        }
        // O_NOFOLLOW: a directory swapped for a link since the fstatat is not entered.
        UniqueFd child(openat(fd, name, KYV_DIR_OPEN_FLAGS));
        if (!child) {
            result = -1;
            continue;
        }
        result = kyv_delete_contents(std::move(child));
        if (result == 0)
            result = unlinkat(fd, name, AT_REMOVEDIR);
    }
    return result;
}

// Deletes path and everything below it; links are removed, never followed.
int kyv_recursive_delete(const char* path)
{
    struct stat st;
    if (fstatat(AT_FDCWD, path, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return -1;
    if (!S_ISDIR(st.st_mode))
        return std::remove(path);
    UniqueFd dir(openat(AT_FDCWD, path, KYV_DIR_OPEN_FLAGS));
    if (!dir)
        return -1;
    if (kyv_delete_contents(std::move(dir)) != 0)
        return -1;
    return unlinkat(AT_FDCWD, path, AT_REMOVEDIR);
}

// One entry that a delete stands for, copied before the question.
struct DeleteTarget {
    std::string path;
    bool is_dir;
};

// Ctrl-D: asks, then deletes the marked entries or the highlighted one and re-indexes.
void kyv_delete_highlighted(const MatchList& list, int screen_rows, int screen_cols)
{
    std::vector<DeleteTarget> targets;
    char question[KYV_DELETE_QUESTION_SIZE];
    bool marked = false;
    {
        std::scoped_lock lock(files_mutex);
        kyv_selection_follow_index();
        marked = selected_count > 0;
        if (marked) {
            for (int i = 0; i < selected_count; i++) {
                int position = selected_indices[i];
                if (position >= 0 && position < file_count)
                    targets.push_back({files[position].path, files[position].is_dir != 0});
            }
            std::snprintf(question, sizeof question, "Delete selected files?");
        } else {
            int position = kyv_highlighted_position(list);
            if (position < 0)
                return;
            const FileEntry& entry = files[position];
            std::snprintf(question, sizeof question, "Delete '%s'?", entry.path);
            targets.push_back({entry.path, entry.is_dir != 0});
        }
    }
    if (!kyv_show_confirmation(screen_rows, screen_cols, question))
        return;
    for (const DeleteTarget& target : targets) {
        if (target.is_dir)
            kyv_recursive_delete(target.path.c_str());
        else
            std::remove(target.path.c_str());
    }
    if (marked)
        kyv_clear_selections();
    kyv_restart_indexing();
}
