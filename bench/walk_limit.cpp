// kyv_bench walk-limit DIR THREADS: the least a walk of DIR can cost with THREADS threads:
// every directory read once and every entry fstatat'ed, nothing kept. Directories go on one
// shared list taken under a mutex, opened relative to the start directory as the real walk
// opens them. It prints the entries seen and the seconds the walk took.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench.hpp"
#include "sys/fd.hpp"

namespace {

struct LimitWalk {
    int root_fd = -1;
    std::mutex mutex;
    std::condition_variable cond;
    std::vector<std::string> pending;
    int busy = 0;             // directories taken and not yet finished
    std::atomic<long> entries{0};
};

// Takes the next directory; waits while others may still add some; false when all is read.
bool kyv_limit_take(LimitWalk& walk, std::string& out)
{
    std::unique_lock lock(walk.mutex);
    walk.cond.wait(lock, [&] { return !walk.pending.empty() || walk.busy == 0; });
    if (walk.pending.empty())
        return false;
    out = std::move(walk.pending.back());
    walk.pending.pop_back();
    walk.busy++;
    return true;
}

void kyv_limit_walker(LimitWalk& walk)
{
    std::string dir_path;
    std::vector<std::string> found;
    while (kyv_limit_take(walk, dir_path)) {
        long seen = 0;
        int fd = ::openat(walk.root_fd, dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr) {
            while (struct dirent* de = ::readdir(dir)) {
                const char* name = de->d_name;
                if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                    continue;
                struct stat st;
                if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                seen++;
                if (S_ISDIR(st.st_mode))
                    found.push_back(dir_path + "/" + name);
            }
            ::closedir(dir);
        } else if (fd >= 0) {
            ::close(fd);
        }
        walk.entries.fetch_add(seen, std::memory_order_relaxed);
        bool over = false;
        {
            std::scoped_lock lock(walk.mutex);
            for (std::string& f : found)
                walk.pending.push_back(std::move(f));
            walk.busy--;
            over = walk.busy == 0 && walk.pending.empty();
        }
        if (over || !found.empty())
            walk.cond.notify_all();
        found.clear();
    }
}

int kyv_bench_walk_limit(const std::vector<std::string>& args)
{
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: kyv_bench walk-limit DIR THREADS\n");
        return 2;
    }
    const int threads = std::max(1, std::atoi(args[1].c_str()));
    UniqueFd root(::open(args[0].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root) {
        std::perror(args[0].c_str());
        return 1;
    }
    LimitWalk walk;
    walk.root_fd = root.get();
    walk.pending.push_back(".");
    const double start = kyv_bench_now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++)
        pool.emplace_back(kyv_limit_walker, std::ref(walk));
    for (std::thread& t : pool)
        t.join();
    const double seconds = kyv_bench_now() - start;
    std::printf("entries=%ld seconds=%.3f threads=%d\n", walk.entries.load(), seconds, threads);
    return 0;
}

KyvBenchCommand kyv_walk_limit_command("walk-limit", "DIR THREADS", kyv_bench_walk_limit);

}  // namespace
