/*
 * Opens paths below a directory descriptor while refusing symbolic links on the way.
 * kyv_open_beneath leaves the whole walk to openat2 until the kernel proves to lack it, then walks
 * one component at a time. kyv_open_parent_beneath splits off the last name and opens the rest
 * through it, so a caller can act on that name relative to a checked directory. Failures leave the
 * reason in errno.
 */
#include "sys/beneath.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <string_view>

namespace {

// Cleared the first time the kernel answers ENOSYS; every later open goes by components.
std::atomic<bool> openat2_available{true};

constexpr int KYV_DIR_STEP_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// O_NOFOLLOW with O_DIRECTORY answers ENOTDIR for a link; say ELOOP as openat2 does.
int kyv_open_step(int at, const char* name, int flags)
{
    int fd = ::openat(at, name, flags);
    if (fd < 0 && errno == ENOTDIR) {
        // fstatat may overwrite errno, so both branches set it again.
        struct stat st;
        if (::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            errno = ELOOP;
        else
            errno = ENOTDIR;
    }
    return fd;
}

}  // namespace

int kyv_open_beneath_by_components(int dir_fd, const char* path, int flags)
{
    std::string_view rest(path);
    if (!rest.empty() && rest.front() == '/') {
        errno = EXDEV;
        return -1;
    }
    // Holds only the directories opened on the way; dir_fd stays the caller's.
    UniqueFd current;
    int at = dir_fd;
    for (;;) {
        while (!rest.empty() && rest.front() == '/')
            rest.remove_prefix(1);
        size_t slash = rest.find('/');
        std::string part(rest.substr(0, slash));
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
        // Dropping the slashes here makes "sub" the last component of "sub/", so it is opened with
        // the caller's flags.
        while (!rest.empty() && rest.front() == '/')
            rest.remove_prefix(1);
        bool last = rest.empty();
        if (part == "..") {
            // Going up could leave the directory; paths of a run never need it.
            errno = EXDEV;
            return -1;
        }
        if (part.empty() || part == ".") {
            if (last)
                return ::openat(at, ".", flags | O_CLOEXEC);
            continue;
        }
        if (last)
            return kyv_open_step(at, part.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
        int next = kyv_open_step(at, part.c_str(), KYV_DIR_STEP_FLAGS);
        if (next < 0)
            return -1;
        // next was opened relative to the previous directory, so that one can be given up only
        // now.
        current.reset(next);
        at = next;
    }
}

int kyv_open_beneath(int dir_fd, const char* path, int flags)
{
    if (openat2_available.load(std::memory_order_relaxed)) {
        struct open_how how;
        // openat2 rejects stray values in fields that do not apply, such as a mode without
        // O_CREAT.
        std::memset(&how, 0, sizeof how);
        how.flags = static_cast<unsigned long long>(flags | O_CLOEXEC);
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
        long fd = ::syscall(SYS_openat2, dir_fd, path, &how, sizeof how);
        // Any other error, such as ELOOP for a link, is the final answer and must not be retried
        // by components.
        if (fd >= 0 || errno != ENOSYS)
            return static_cast<int>(fd);
        // Relaxed order is enough: the flag guards no other data, and a thread that still reads
        // true just gets ENOSYS itself.
        openat2_available.store(false, std::memory_order_relaxed);
    }
    return kyv_open_beneath_by_components(dir_fd, path, flags);
}

UniqueFd kyv_open_parent_beneath(int dir_fd, const char* path, std::string& name)
{
    std::string_view whole(path);
    while (whole.size() > 1 && whole.back() == '/')
        whole.remove_suffix(1);
    size_t slash = whole.rfind('/');
    // "a/b/" gives parent "a/" and name "b"; a bare "b" gives parent ".". For "/" the name comes
    // out empty and is refused.
    std::string parent = slash == std::string_view::npos ? "." : std::string(whole.substr(0, slash + 1));
    name.assign(slash == std::string_view::npos ? whole : whole.substr(slash + 1));
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        errno = EINVAL;
        return UniqueFd();
    }
    return UniqueFd(kyv_open_beneath(dir_fd, parent.c_str(), O_RDONLY | O_DIRECTORY));
}

UniqueFd kyv_create_fresh_file(int dir_fd, const char* prefix, mode_t mode, std::string& name)
{
    static constexpr char letters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    for (int attempt = 0; attempt < 100; attempt++) {
        name = prefix;
        for (int i = 0; i < 6; i++)
            name += letters[random() % (sizeof letters - 1)];
        int fd = ::openat(dir_fd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          mode);
        if (fd >= 0)
            return UniqueFd(fd);
        // Only a name already taken is worth another draw; other errors would recur.
        if (errno != EEXIST)
            break;
    }
    // Leaves no name behind that the caller could mistake for a file created here.
    name.clear();
    return UniqueFd();
}
