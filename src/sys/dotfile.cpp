#include "sys/dotfile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sys/fd.hpp"
#include "sys/limits.hpp"

namespace {

constexpr int KYV_MAX_LINK_HOPS = 40;          // links followed before giving up (ELOOP)
constexpr mode_t KYV_NEW_DOTFILE_MODE = 0600;  // a new dot-file is private to its owner
constexpr mode_t KYV_MODE_BITS = 07777;
constexpr char KYV_TEMP_SUFFIX[] = ".XXXXXX";
// Bytes taken from a dot-file at most: far more than the longest file the program writes,
// and a bound on the time a huge file (or the rest of an over-long line) can take.
constexpr size_t KYV_DOTFILE_READ_MAX = 1 << 20;

// Copies len bytes of s into out (size bytes) as a string; false when it does not fit.
bool kyv_copy_path(char* out, size_t size, const char* s, size_t len)
{
    if (len >= size)
        return false;
    std::memcpy(out, s, len);
    out[len] = '\0';
    return true;
}

// Length of the directory part of path, slash included ("a/b" gives 2, "b" gives 0).
size_t kyv_dir_part_length(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash ? static_cast<size_t>(slash - path) + 1 : 0;
}

// Follows path through symbolic links to the file that a write through it reaches, which
// need not exist yet (a dangling link). Only links that belong to the user we run as are
// followed: a link planted by someone else (a superuser running with another user's HOME)
// must not steer a read or a rewrite to a file of its choosing. False on a loop, a name too
// long or a link of another owner; *followed tells whether any link was passed.
bool kyv_find_link_target(const char* path, char* out, size_t size, bool* followed)
{
    *followed = false;
    if (!kyv_copy_path(out, size, path, std::strlen(path)))
        return false;
    for (int hop = 0; hop < KYV_MAX_LINK_HOPS; hop++) {
        struct stat st;
        if (lstat(out, &st) != 0 || !S_ISLNK(st.st_mode))
            return true;
        if (st.st_uid != geteuid())
            return false;
        *followed = true;
        char target[KYV_PATH_MAX];
        ssize_t n = readlink(out, target, sizeof target);
        if (n <= 0 || static_cast<size_t>(n) >= sizeof target)
            return false;
        target[n] = '\0';
        char next[KYV_PATH_MAX];
        size_t dir_len = target[0] == '/' ? 0 : kyv_dir_part_length(out);
        if (dir_len + static_cast<size_t>(n) >= sizeof next)
            return false;
        std::memcpy(next, out, dir_len);
        std::memcpy(next + dir_len, target, static_cast<size_t>(n) + 1);
        std::memcpy(out, next, dir_len + static_cast<size_t>(n) + 1);
    }
    return false;
}

// Reads from fd up to the first line feed into line, keeping at most max_len bytes of it;
// budget bounds the bytes taken from the file in all. False at the end (or the budget)
// with nothing read.
class LineReader {
public:
    LineReader(int fd, size_t budget) : fd_(fd), budget_(budget) {}

    bool next(std::string& line, size_t max_len)
    {
        line.clear();
        bool any = false;
        for (;;) {
            if (at_ == end_ && !fill())
                return any;
            any = true;
            const char* start = buffer_ + at_;
            const void* feed = std::memchr(start, '\n', end_ - at_);
            size_t len = feed ? static_cast<size_t>(static_cast<const char*>(feed) - start)
                              : end_ - at_;
            if (line.size() < max_len)
                line.append(start, std::min(len, max_len - line.size()));
            at_ += len;
            if (feed) {
                at_++;
                return true;
            }
        }
    }

private:
    bool fill()
    {
        at_ = end_ = 0;
        while (budget_ > 0) {
            ssize_t n = read(fd_, buffer_, std::min(sizeof buffer_, budget_));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            end_ = static_cast<size_t>(n);
            budget_ -= end_;
            return true;
        }
        return false;
    }

    int fd_;
    size_t budget_;
    char buffer_[16384];
    size_t at_ = 0;
    size_t end_ = 0;
};

// Makes the rename itself durable; a failure here no longer endangers the old content.
void kyv_sync_directory(const char* target, size_t dir_len)
{
    char dir[KYV_PATH_MAX];
    if (dir_len == 0)
        std::strcpy(dir, ".");
    else if (!kyv_copy_path(dir, sizeof dir, target, dir_len))
        return;
    UniqueFd fd(open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd)
        fsync(fd.get());
}

}  // namespace

bool kyv_dotfile_path(const char* name, char* out, size_t out_size)
{
    const char* home = std::getenv("HOME");
    if (!home || home[0] == '\0' || out_size == 0)
        return false;
    int n = std::snprintf(out, out_size, "%s/%s", home, name);
    return n >= 0 && static_cast<size_t>(n) < out_size;
}

bool kyv_write_lines_atomically(const char* path, const std::vector<const char*>& lines)
{
    char target[KYV_PATH_MAX];
    bool followed = false;
    if (!kyv_find_link_target(path, target, sizeof target, &followed))
        return false;

    mode_t mode = KYV_NEW_DOTFILE_MODE;
    struct stat old_st;
    bool had_old = lstat(target, &old_st) == 0;
    if (had_old) {
        // Only a regular file is replaced; anything else stays as it is. So does a file
        // reached through a link that belongs to someone else, and one that its owner made
        // read-only or that we could not write in place: the rename would get past both.
        if (!S_ISREG(old_st.st_mode) || (followed && old_st.st_uid != geteuid()) ||
            (old_st.st_mode & S_IWUSR) == 0 || faccessat(AT_FDCWD, target, W_OK, AT_EACCESS) != 0)
            return false;
        mode = old_st.st_mode & KYV_MODE_BITS;
    } else if (errno != ENOENT) {
        return false;
    }

    const size_t target_len = std::strlen(target);
    const size_t dir_len = kyv_dir_part_length(target);
    char temp[KYV_PATH_MAX];
    // ".<name>.XXXXXX" beside the target.
    if (target_len + 1 + sizeof KYV_TEMP_SUFFIX > sizeof temp)
        return false;
    std::memcpy(temp, target, dir_len);
    temp[dir_len] = '.';
    std::memcpy(temp + dir_len + 1, target + dir_len, target_len - dir_len);
    std::memcpy(temp + target_len + 1, KYV_TEMP_SUFFIX, sizeof KYV_TEMP_SUFFIX);

    UniqueFd fd(mkostemp(temp, O_CLOEXEC));
    if (!fd)
        return false;

    bool ok = true;
    for (const char* line : lines) {
        ok = kyv_write_all(fd.get(), line, std::strlen(line)) && kyv_write_all(fd.get(), "\n", 1);
        if (!ok)
            break;
    }
    if (ok && had_old && (old_st.st_uid != geteuid() || old_st.st_gid != getegid())) {
        // Keeps the owner when we may (a superuser writing another user's file); a failure
        // only means the file becomes ours, as a plain rewrite by us would not.
        if (fchown(fd.get(), old_st.st_uid, old_st.st_gid) != 0) {
        }
    }
    ok = ok && fchmod(fd.get(), mode) == 0;
    ok = ok && fsync(fd.get()) == 0;
    ok = ok && close(fd.release()) == 0;
    ok = ok && rename(temp, target) == 0;
    if (!ok) {
        fd.reset();
        unlink(temp);
        return false;
    }
    kyv_sync_directory(target, dir_len);
    return true;
}

std::optional<std::vector<std::string>> kyv_read_lines(const char* path, int max_lines,
                                                      size_t max_len)
{
    char target[KYV_PATH_MAX];
    bool followed = false;
    if (!kyv_find_link_target(path, target, sizeof target, &followed))
        return std::nullopt;
    // Without blocking: a named pipe must not hold the start until someone writes to it.
    // What is not a regular file (a pipe, a device such as /dev/zero) counts as no file.
    UniqueFd fd(open(target, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    struct stat st;
    if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        (followed && st.st_uid != geteuid()))
        return std::nullopt;

    LineReader reader(fd.get(), KYV_DOTFILE_READ_MAX);
    std::vector<std::string> lines;
    std::string line;
    while (static_cast<int>(lines.size()) < max_lines && reader.next(line, max_len))
        lines.push_back(line);
    return lines;
}

std::optional<std::vector<std::string>> kyv_read_dotfile(const char* name, int max_lines,
                                                        size_t max_len)
{
    char path[KYV_PATH_MAX];
    if (!kyv_dotfile_path(name, path, sizeof path))
        return std::nullopt;
    return kyv_read_lines(path, max_lines, max_len);
}

bool kyv_save_dotfile(const char* name, const std::vector<const char*>& lines)
{
    char path[KYV_PATH_MAX];
    return kyv_dotfile_path(name, path, sizeof path) && kyv_write_lines_atomically(path, lines);
}
