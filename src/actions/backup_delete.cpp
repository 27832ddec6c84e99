#include "actions/backup_delete.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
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
#include "sys/beneath.hpp"
#include "sys/fd.hpp"
#include "sys/process.hpp"
#include "ui/dialogs.hpp"

constexpr int KYV_DIR_OPEN_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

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

namespace {

// A name that reaches exactly the file kyv holds open as fd, whatever is renamed or planted
// meanwhile under the names in the tree; a child of kyv may open it.
std::string kyv_held_file_name(int fd)
{
    return "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd);
}

// Does name in dir still stand for the open file fd (so a rename or an unlink of it touches
// only that file)?
bool kyv_names_file(int dir, const std::string& name, int fd)
{
    struct stat by_name;
    struct stat held;
    return fstatat(dir, name.c_str(), &by_name, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd, &held) == 0 &&
           by_name.st_dev == held.st_dev && by_name.st_ino == held.st_ino;
}

}  // namespace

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
    const char* backup_name = std::strrchr(backup, '/');
    backup_name = backup_name ? backup_name + 1 : backup;

    std::string name;
    UniqueFd dir = kyv_open_parent_beneath(kyv_run_root_fd(), path.c_str(), name);
    if (!dir)
        return;
    // O_PATH opens a pipe or a device without touching it; a last link is followed.
    UniqueFd source(openat(dir.get(), name.c_str(), O_PATH | O_CLOEXEC));
    struct stat st;
    if (!source || fstat(source.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    // Made with the file's permission bits, so the umask (or a default ACL) gives it the
    // mode cp gives a new copy; cp gets write permission on it for the time of the copy.
    std::string temp_name;
    UniqueFd temp = kyv_create_fresh_file(dir.get(), ".kyv-backup-", st.st_mode & 0777, temp_name);
    struct stat made;
    if (!temp || fstat(temp.get(), &made) != 0)
        return;
    const mode_t mode = made.st_mode & 0777;
    bool ok = (mode & S_IWUSR) != 0 || fchmod(temp.get(), mode | S_IWUSR) == 0;
    if (ok) {
        ProgramSpec cp;
        cp.argv = {"cp", "--", kyv_held_file_name(source.get()), kyv_held_file_name(temp.get())};
        ProgramResult result = kyv_run_program(cp);
        ok = result.started && WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0;
    }
    ok = ok && fchmod(temp.get(), mode) == 0 && fsync(temp.get()) == 0;
    if (!kyv_names_file(dir.get(), temp_name, temp.get()))
        return;  // someone else's file has taken that name: neither renamed nor removed
    if (!ok || renameat(dir.get(), temp_name.c_str(), dir.get(), backup_name) != 0)
        unlinkat(dir.get(), temp_name.c_str(), 0);
}

namespace {

// Where a directory lives: its device and, where the kernel tells it, its mount. A bind
// mount of a directory of the same file system has the same device but a mount of its own.
struct MountKey {
    dev_t dev = 0;
    unsigned long long mount_id = 0;
    bool has_mount_id = false;
};

bool kyv_mount_key(int fd, MountKey& key)
{
    struct statx sx;
    if (statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &sx) == 0) {
        key.dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
        key.has_mount_id = (sx.stx_mask & STATX_MNT_ID) != 0;
        key.mount_id = sx.stx_mnt_id;
        return true;
    }
    struct stat st;
    if (fstat(fd, &st) != 0)
        return false;
    key.dev = st.st_dev;
    key.has_mount_id = false;
    return true;
}

bool kyv_same_mount(const MountKey& a, const MountKey& b)
{
    if (a.dev != b.dev)
        return false;
    return !(a.has_mount_id && b.has_mount_id) || a.mount_id == b.mount_id;
}

// Opens the directory name inside parent without following a link, and only when it lies
// on the same mount as home: what another file system holds is never entered.
UniqueFd kyv_open_dir_on(int parent, const char* name, const MountKey& home)
{
    UniqueFd child(openat(parent, name, KYV_DIR_OPEN_FLAGS));
    MountKey key;
    if (child && (!kyv_mount_key(child.get(), key) || !kyv_same_mount(key, home))) {
        errno = EXDEV;
        child.reset();
    }
    return child;
}

// Deletes everything inside the open directory dir_fd (which it takes over): 0, or -1 at
// the first failure, which leaves the rest of this directory alone.
int kyv_delete_contents(UniqueFd dir_fd, const MountKey& home)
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
        UniqueFd child = kyv_open_dir_on(fd, name, home);
        if (!child) {
            result = -1;
            continue;
        }
        result = kyv_delete_contents(std::move(child), home);
        if (result == 0)
            result = unlinkat(fd, name, AT_REMOVEDIR);
    }
    return result;
}

}  // namespace

int kyv_recursive_delete(int root_fd, const char* path)
{
    std::string name;
    UniqueFd parent = kyv_open_parent_beneath(root_fd, path, name);
    if (!parent)
        return -1;
    struct stat st;
    if (fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return -1;
    if (!S_ISDIR(st.st_mode))
        return unlinkat(parent.get(), name.c_str(), 0);
    MountKey home;
    if (!kyv_mount_key(parent.get(), home))
        return -1;
    UniqueFd dir = kyv_open_dir_on(parent.get(), name.c_str(), home);
    if (!dir)
        return -1;
    if (kyv_delete_contents(std::move(dir), home) != 0)
        return -1;
    return unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR);
}

int kyv_remove_beneath(int root_fd, const char* path)
{
    std::string name;
    UniqueFd parent = kyv_open_parent_beneath(root_fd, path, name);
    if (!parent)
        return -1;
    if (unlinkat(parent.get(), name.c_str(), 0) == 0)
        return 0;
    if (errno != EISDIR)
        return -1;
    return unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR);
}

// One entry that a delete stands for, copied before the question.
struct DeleteTarget {
    std::string path;
    bool is_dir;
};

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
    // Every path is resolved again from the directory the index describes: a component
    // replaced by a link since the question was asked leaves that entry alone.
    int root_fd = kyv_run_root_fd();
    for (const DeleteTarget& target : targets) {
        if (target.is_dir)
            kyv_recursive_delete(root_fd, target.path.c_str());
        else
            kyv_remove_beneath(root_fd, target.path.c_str());
    }
    if (marked)
        kyv_clear_selections();
    kyv_restart_indexing();
}
