// One run, and who wakes whom:
//
//   main thread --start--> coordinator --starts N--> walkers <--queue_cond--> dir_queue ring
//   walkers --batches of 128--> kyv_add_files_batch --> index (files_mutex)
//   last walker to finish a directory (active_workers 0) --notify_all--> coordinator, walkers
//   coordinator: joins walkers --> end-of-walk sort --> status phase --> indexing_complete
//   stop: run_stop set under queue_mutex, notify_all, git children ended, coordinator joined
#include "index/indexing.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "index/file_index.hpp"
#include "index/git_status.hpp"
#include "index/index_sort.hpp"
#include "sys/beneath.hpp"
#include "sys/fd.hpp"
#include "sys/processors.hpp"

char* dir_queue[KYV_QUEUE_SIZE];
int queue_head = 0;
int queue_tail = 0;
int queue_count = 0;
int active_workers = 0;
bool producer_finished = false;
constinit std::mutex queue_mutex;
std::condition_variable queue_cond;

std::thread indexing_thread;
std::atomic<bool> indexing_started{false};
std::atomic<bool> indexing_complete{false};
std::atomic<bool> indexing_status_phase_enabled{true};
std::atomic<int> indexing_worker_override{0};

namespace {

constexpr int KYV_DEFAULT_WORKERS = 4;
constexpr int KYV_MIN_WORKERS = 2;
// Past this many walkers the walk of a large tree stops getting faster (the kernel's
// directory and inode locks are shared); more processors than that only add threads.
constexpr int KYV_MAX_WORKERS = 16;

// The stop request of the current run. Set under queue_mutex by the stop, cleared by the
// next start once every thread of the old run has been joined.
std::atomic<bool> run_stop{false};

// Set on the main thread between a run's start and its threads' creation, read-only after:
// the directory the run walks (an open descriptor, so a later chdir cannot move the walk)
// and its physical path (length -1 when the working directory has no name).
UniqueFd run_root_fd;
char run_root[KYV_PATH_MAX];
long run_root_len = -1;

// Main thread only: the git children were ended by a stop and must be let run again.
bool git_children_stopped = false;

// Is this entry name one of the names the walk never indexes (exact, case-sensitive)?
bool kyv_is_excluded_name(const char* name)
{
    for (const char* excluded : KYV_EXCLUDED_NAMES)
        if (std::strcmp(name, excluded) == 0)
            return true;
    return false;
}

// Would resolving this path (just listed, not a symbolic link, below the physical run root)
// fit in a path buffer? Its resolution is the root, a slash and the path without "./".
bool kyv_resolved_fits(size_t path_len)
{
    if (run_root_len < 0)
        return false;
    size_t root = run_root_len == 1 ? 0 : static_cast<size_t>(run_root_len);
    return root + path_len - 1 < static_cast<size_t>(KYV_PATH_MAX);
}

// Does a symbolic link at this run-relative path resolve (target present, no loop, short
// enough)? The absolute form keeps the answer independent of the current directory.
bool kyv_link_resolves(const char* path, size_t path_len)
{
    if (!kyv_resolved_fits(path_len))
        return false;
    char absolute[KYV_PATH_MAX];
    char resolved[KYV_PATH_MAX];
    size_t root = run_root_len == 1 ? 0 : static_cast<size_t>(run_root_len);
    std::memcpy(absolute, run_root, root);
    std::memcpy(absolute + root, path + 1, path_len);  // "/..." with its NUL
    return ::realpath(absolute, resolved) != nullptr;
}

// Was the cut path left naming the directory itself or its parent? Then it is no new entry.
bool kyv_cut_names_known_dir(const char* path, size_t dir_len, size_t len)
{
    if (len <= dir_len + 1)
        return true;
    const char* rest = path + dir_len + 1;
    size_t rest_len = len - dir_len - 1;
    return (rest_len == 1 && rest[0] == '.') || (rest_len == 2 && rest[0] == '.' && rest[1] == '.');
}

// Counts a directory the walker keeps on its own stack because the ring is full.
void kyv_count_kept_dir()
{
    std::scoped_lock lock(queue_mutex);
    active_workers++;
}

// A directory is finished: the walker that brings the count to 0 ends the walk for all.
void kyv_finish_dir()
{
    bool over = false;
    {
        std::scoped_lock lock(queue_mutex);
        active_workers--;
        over = active_workers == 0 && producer_finished;
    }
    if (over)
        queue_cond.notify_all();
}

struct WalkerState {
    FileEntry batch[KYV_BATCH_SIZE];
    int batch_count = 0;
    EntryArena arena;
    std::vector<char*> kept;  // directories the full ring could not take, read by this walker
    char path[KYV_PATH_MAX];
};

void kyv_flush_batch(WalkerState& w)
{
    if (w.batch_count > 0 && !run_stop.load(std::memory_order_relaxed))
        kyv_add_files_batch(w.batch, w.batch_count);
    w.batch_count = 0;
}

// Directory descriptors the walkers hold (or are opening) and how many they have given
// back: a walker that finds the descriptor table full waits on walker_fd_cond (with
// walker_fd_mutex) for one to come back. Atomics, so that the common path takes no lock.
constinit std::mutex walker_fd_mutex;
std::condition_variable walker_fd_cond;
std::atomic<int> walker_fds_held{0};
std::atomic<unsigned long> walker_fd_returns{0};
std::atomic<int> walker_fd_waiters{0};

// Wakes the walkers waiting for a descriptor; taking the lock first means that one between
// its test and its wait cannot miss it.
void kyv_wake_fd_waiters()
{
    if (walker_fd_waiters.load() > 0) {
        { std::scoped_lock lock(walker_fd_mutex); }
        walker_fd_cond.notify_all();
    }
}

// Opens a directory of the run below the run's root, no link followed in any component (a
// directory swapped for a link since it was listed is not read). When the process is out
// of descriptors, waits while another walker holds one and tries again; gives up only
// when no walker holds or is opening one, or when the run stops.
int kyv_open_run_dir(const char* dir_path)
{
    for (;;) {
        unsigned long returns_before = walker_fd_returns.load();
        // Counted before the open: a walker that fails meanwhile sees this one as holding.
        walker_fds_held++;
        int fd = kyv_open_beneath(run_root_fd.get(), dir_path, O_RDONLY | O_DIRECTORY);
        if (fd >= 0)
            return fd;
        int error = errno;
        walker_fds_held--;
        kyv_wake_fd_waiters();
        if (error != EMFILE && error != ENFILE) {
            errno = error;
            return -1;
        }
        // The waiter count rises before the test, a closer counts its return before it
        // looks at the waiters: either the test sees the return or the closer the waiter.
        std::unique_lock lock(walker_fd_mutex);
        walker_fd_waiters++;
        walker_fd_cond.wait(lock, [&] {
            return walker_fd_returns.load() != returns_before || walker_fds_held.load() == 0 ||
                   run_stop.load();
        });
        walker_fd_waiters--;
        if (walker_fd_returns.load() == returns_before) {
            errno = error;
            return -1;
        }
    }
}

// A descriptor of kyv_open_run_dir has been closed: wakes the walkers waiting for one.
void kyv_return_run_dir()
{
    walker_fds_held--;
    walker_fd_returns++;
    kyv_wake_fd_waiters();
}

struct RunDirCloser {
    void operator()(DIR* dir) const
    {
        ::closedir(dir);
        kyv_return_run_dir();
    }
};

// Reads one directory: every entry that passes becomes a record; subdirectories go to the
// ring, or to the walker's own stack when the ring is full.
void kyv_read_dir(WalkerState& w, const char* dir_path)
{
    int fd = kyv_open_run_dir(dir_path);
    if (fd < 0)
        return;
    DIR* opened = ::fdopendir(fd);
    if (!opened) {
        ::close(fd);
        kyv_return_run_dir();
        return;
    }
    std::unique_ptr<DIR, RunDirCloser> dir(opened);
    size_t dir_len = std::strlen(dir_path);
    std::memcpy(w.path, dir_path, dir_len);
    const size_t limit = KYV_PATH_MAX - 1;
    bool slash_fits = dir_len < limit;
    if (slash_fits)
        w.path[dir_len] = '/';
    while (struct dirent* de = ::readdir(dir.get())) {
        if (run_stop.load(std::memory_order_relaxed))
            return;
        const char* name = de->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        if (kyv_is_excluded_name(name))
            continue;
        size_t name_len = std::strlen(name);
        size_t len = dir_len + 1 + name_len;
        bool cut = len > limit;
        struct stat st;
        if (!cut) {
            std::memcpy(w.path + dir_len + 1, name, name_len + 1);
            if (::fstatat(dirfd(dir.get()), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
        } else {
            len = limit;
            if (slash_fits)
                std::memcpy(w.path + dir_len + 1, name, limit - dir_len - 1);
            w.path[limit] = '\0';
            if (kyv_cut_names_known_dir(w.path, dir_len, len))
                continue;
            // The cut path is this directory and a prefix of the name: stat it from here,
            // so no component is looked up again by name.
            const std::string prefix(w.path + dir_len + 1, len - dir_len - 1);
            if (::fstatat(dirfd(dir.get()), prefix.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
        }
        if (S_ISLNK(st.st_mode) ? !kyv_link_resolves(w.path, len) : !kyv_resolved_fits(len))
            continue;
        kyv_make_entry(&w.batch[w.batch_count++], w.arena, w.path, len, st);
        if (w.batch_count == KYV_BATCH_SIZE)
            kyv_flush_batch(w);
        // A cut path is a prefix of a longer name: reading it would read some other
        // directory again.
        if (S_ISDIR(st.st_mode) && !cut && !kyv_enqueue_dir(w.path)) {
            if (run_stop.load(std::memory_order_relaxed))
                return;
            char* own = ::strdup(w.path);
            if (own) {
                kyv_count_kept_dir();
                w.kept.push_back(own);
            }
        }
    }
}

// Starts a thread running func, or reports that none could be started.
bool kyv_try_start(std::thread& thread, void (*func)())
{
    try {
        thread = std::thread(func);
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

// Frees every path still on the ring and empties it.
void kyv_clear_ring()
{
    std::scoped_lock lock(queue_mutex);
    for (int i = 0; i < queue_count; i++) {
        int slot = (queue_head + i) % KYV_QUEUE_SIZE;
        std::free(dir_queue[slot]);
        dir_queue[slot] = nullptr;
    }
    queue_head = 0;
    queue_tail = 0;
    queue_count = 0;
}

// Asks the current run to stop and waits until every thread of it has ended.
void kyv_stop_run()
{
    if (!indexing_thread.joinable())
        return;
    {
        std::scoped_lock lock(queue_mutex);
        run_stop.store(true);
    }
    queue_cond.notify_all();
    {
        // Taken so that a walker between its test of run_stop and its wait sees the wake.
        std::scoped_lock lock(walker_fd_mutex);
    }
    walker_fd_cond.notify_all();
    kyv_git_stop_children();
    git_children_stopped = true;
    indexing_thread.join();
}

}  // namespace

int kyv_run_root_fd()
{
    return run_root_fd.get();
}

bool kyv_enqueue_dir(const char* path)
{
    char* own = ::strdup(path);
    if (!own)
        return true;
    {
        std::scoped_lock lock(queue_mutex);
        if (!run_stop.load() && queue_count < KYV_QUEUE_SIZE) {
            dir_queue[queue_tail] = own;
            queue_tail = (queue_tail + 1) % KYV_QUEUE_SIZE;
            queue_count++;
            active_workers++;
            own = nullptr;
        }
    }
    if (own) {
        std::free(own);
        return false;
    }
    queue_cond.notify_one();
    return true;
}

char* kyv_dequeue_dir()
{
    std::unique_lock lock(queue_mutex);
    queue_cond.wait(lock, [] {
        return run_stop.load() || queue_count > 0 || (producer_finished && active_workers == 0);
    });
    if (run_stop.load() || queue_count == 0)
        return nullptr;
    char* path = dir_queue[queue_head];
    dir_queue[queue_head] = nullptr;
    queue_head = (queue_head + 1) % KYV_QUEUE_SIZE;
    queue_count--;
    return path;
}

void kyv_indexing_worker_func()
{
    auto w = std::make_unique<WalkerState>();
    for (;;) {
        char* dir_path = nullptr;
        if (!w->kept.empty()) {
            dir_path = w->kept.back();
            w->kept.pop_back();
        } else {
            dir_path = kyv_dequeue_dir();
        }
        if (!dir_path)
            break;
        if (!run_stop.load(std::memory_order_relaxed))
            kyv_read_dir(*w, dir_path);
        std::free(dir_path);
        kyv_finish_dir();
        if (run_stop.load(std::memory_order_relaxed))
            break;
    }
    kyv_flush_batch(*w);
    for (char* path : w->kept)
        std::free(path);
}

int kyv_worker_count(long usable)
{
    if (usable < KYV_MIN_WORKERS)
        return KYV_DEFAULT_WORKERS;
    return static_cast<int>(std::min<long>(usable, KYV_MAX_WORKERS));
}

void kyv_indexing_thread_func()
{
    indexing_started.store(true);
    if (run_stop.load())
        return;
    int override_count = indexing_worker_override.load();
    int n = override_count > 0 ? override_count : kyv_worker_count(kyv_usable_processor_count());

    std::vector<std::thread> walkers(static_cast<size_t>(n));
    int started = 0;
    while (started < n && kyv_try_start(walkers[static_cast<size_t>(started)],
                                        kyv_indexing_worker_func))
        started++;

    kyv_enqueue_dir(".");
    {
        std::scoped_lock lock(queue_mutex);
        producer_finished = true;
    }
    queue_cond.notify_all();
    // No walker could be started: the coordinator walks the tree itself.
    if (started == 0)
        kyv_indexing_worker_func();
    {
        std::unique_lock lock(queue_mutex);
        queue_cond.wait(lock, [] { return run_stop.load() || active_workers == 0; });
    }
    for (int i = 0; i < started; i++)
        walkers[static_cast<size_t>(i)].join();
    if (run_stop.load())
        return;

    if (!kyv_sort_files_at_walk_end(&run_stop))
        return;
    if (indexing_status_phase_enabled.load())
        kyv_run_status_phase(n, &run_stop, run_root_len >= 0 ? run_root : nullptr);
    if (run_stop.load())
        return;
    indexing_complete.store(true);
}

void kyv_start_indexing()
{
    if (indexing_thread.joinable()) {
        kyv_stop_run();
        kyv_clear_ring();
    }
    {
        std::scoped_lock lock(queue_mutex);
        run_stop.store(false);
        producer_finished = false;
        active_workers = 0;
    }
    indexing_complete.store(false);
    indexing_started.store(false);
    if (git_children_stopped) {
        kyv_git_reopen_children();
        git_children_stopped = false;
    }

    char cwd[KYV_PATH_MAX];
    bool named = ::getcwd(cwd, sizeof cwd) != nullptr;
    kyv_reset_files(named ? cwd : "");
    run_root_len = named ? static_cast<long>(std::strlen(cwd)) : -1;
    if (named)
        std::memcpy(run_root, cwd, static_cast<size_t>(run_root_len) + 1);
    run_root_fd.reset(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!run_root_fd)
        run_root_len = -1;

    // A run whose coordinator cannot start ends at once, empty, so nothing waits for it.
    if (!kyv_try_start(indexing_thread, kyv_indexing_thread_func))
        indexing_complete.store(true);
}

void kyv_restart_indexing()
{
    kyv_stop_run();
    kyv_clear_ring();
    kyv_start_indexing();
}

void kyv_stop_indexing()
{
    kyv_stop_run();
    kyv_clear_ring();
}
