#include "index/git_status.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "index/file_index.hpp"
#include "index/indexing.hpp"
#include "sys/process.hpp"

int* git_queue = nullptr;
int git_queue_count = 0;
constinit std::mutex git_queue_mutex;
char git_root[4096];
time_t last_check = 0;
constinit std::mutex git_root_mutex;

namespace {

constexpr time_t KYV_ROOT_CACHE_SECONDS = 5;     // a root is reused this long after its lookup
constexpr size_t KYV_ROOT_LINE_MAX = 4095;       // bytes kept of the root command's line
constexpr size_t KYV_STATUS_LINE_MAX = 255;      // bytes kept of the status query's line
constexpr const char* KYV_ROOT_COMMAND = "git rev-parse --show-toplevel 2>/dev/null";
constexpr const char* KYV_SHELL = "/bin/sh";

time_t kyv_system_clock()
{
    return ::time(nullptr);
}

// The git children of the running status phase, so a stop can end them.
ChildGroup git_children;

// Where the entry looked up as id sits now: its old position, or after a sort wherever the
// sort moved it; -1 when it has gone. Called with files_mutex held.
int kyv_locate_entry(int position, const char* id, uint64_t sort_generation)
{
    if (position < file_count && files[position].path == id)
        return position;
    if (index_sort_generation == sort_generation)
        return -1;
    for (int i = 0; i < file_count; i++)
        if (files[i].path == id)
            return i;
    return -1;
}

// Runs the root command and caches its first line; with git_root_mutex held.
void kyv_look_up_root()
{
    ProgramSpec job;
    job.argv = {KYV_SHELL, "-c", KYV_ROOT_COMMAND};
    job.stdin_kind = STDIN_NULL;  // never the terminal the interface reads keys from
    job.stdout_kind = STDOUT_FIRST_LINE;
    job.first_line_max = KYV_ROOT_LINE_MAX;
    job.group = &git_children;
    ProgramResult result = kyv_run_program(job);
    if (!result.started)
        return;
    size_t len = std::min(result.output.size(), KYV_ROOT_LINE_MAX);
    std::memcpy(git_root, result.output.data(), len);
    git_root[len] = '\0';
}

}  // namespace

time_t (*kyv_git_clock)() = kyv_system_clock;
void (*kyv_git_after_lookup)(int position) = nullptr;

// The letter for the two status columns at the start of a porcelain line.
char kyv_status_letter(const char* line)
{
    if (!line || line[0] == '\0')
        return ' ';
    char x = line[0];
    char y = line[1];
    if (x == 'M' || y == 'M')
        return 'M';
    if (x == '?' && y == '?')
        return '?';
    if (x == 'A')
        return 'A';
    if (x == 'D')
        return 'D';
    return ' ';
}

// Asks git for the status of one index path; the repository root is cached for 5 seconds.
char kyv_get_git_status(const char* path)
{
    time_t now = kyv_git_clock();
    ProgramSpec job;
    {
        std::scoped_lock lock(git_root_mutex);
        if (now - last_check > KYV_ROOT_CACHE_SECONDS || git_root[0] == '\0') {
            last_check = now;
            kyv_look_up_root();
        }
        if (git_root[0] == '\0')
            return ' ';
        job.cwd = git_root;
    }
    char cwd[KYV_PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd))
        return ' ';
    // The absolute name keeps the query on the entry's own file wherever git runs, and the
    // literal pathspec keeps glob characters in a name from matching other files.
    std::string target = cwd;
    target += '/';
    target += path;
    job.argv = {"git", "--literal-pathspecs", "status", "--porcelain", std::move(target)};
    job.stdin_kind = STDIN_NULL;
    job.stdout_kind = STDOUT_FIRST_LINE;
    job.first_line_max = KYV_STATUS_LINE_MAX;
    job.stderr_null = true;
    job.group = &git_children;
    ProgramResult result = kyv_run_program(job);
    if (!result.started)
        return ' ';
    return kyv_status_letter(result.output.c_str());
}

// Status thread: takes positions from the end of the work list until it is empty or the run
// stops, and stores each letter on the entry whose path it looked up.
void kyv_git_worker_func()
{
    while (!kyv_indexing_stop_requested()) {
        int position = 0;
        {
            std::scoped_lock lock(git_queue_mutex);
            if (!git_queue || git_queue_count <= 0)
                return;
            position = git_queue[--git_queue_count];
        }
        char path[KYV_PATH_MAX];
        const char* id = nullptr;
        uint64_t sort_generation = 0;
        uint64_t reset_generation = 0;
        {
            std::scoped_lock lock(files_mutex);
            if (position >= 0 && position < file_count) {
                const FileEntry& entry = files[position];
                size_t len = std::min<size_t>(std::strlen(entry.path), KYV_PATH_MAX - 1);
                std::memcpy(path, entry.path, len);
                path[len] = '\0';
                id = entry.path;
                sort_generation = index_sort_generation;
                reset_generation = index_reset_generation;
            }
        }
        if (!id)
            continue;
        char letter = kyv_get_git_status(path);
        if (kyv_git_after_lookup)
            kyv_git_after_lookup(position);
        // The entry's path string keeps its address through sorts, so it names the entry
        // that was looked up even when a sort has moved it meanwhile.
        std::scoped_lock lock(files_mutex);
        if (index_reset_generation != reset_generation)
            continue;
        int at = kyv_locate_entry(position, id, sort_generation);
        if (at >= 0 && files[at].git_status != letter) {
            files[at].git_status = letter;
            index_generation++;
        }
    }
}

// Looks up the first min(file_count, 1000) entries with n status threads, then frees the list.
void kyv_run_status_phase(int n)
{
    int count = 0;
    {
        std::scoped_lock lock(files_mutex);
        count = std::min(file_count, KYV_STATUS_LOOKUPS);
    }
    if (count <= 0)
        return;
    int* list = static_cast<int*>(std::malloc(sizeof(int) * static_cast<size_t>(count)));
    if (!list)
        return;
    for (int i = 0; i < count; i++)
        list[i] = i;
    {
        std::scoped_lock lock(git_queue_mutex);
        git_queue = list;
        git_queue_count = count;
    }

    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(std::max(n, 1)));
    for (int i = 0; i < std::max(n, 1); i++) {
        try {
            threads.emplace_back(kyv_git_worker_func);
        } catch (const std::system_error&) {
            break;
        }
    }
    // Not one thread could be started: the coordinator looks the entries up itself.
    if (threads.empty())
        kyv_git_worker_func();
    for (std::thread& thread : threads)
        thread.join();

    {
        std::scoped_lock lock(git_queue_mutex);
        git_queue = nullptr;
        git_queue_count = 0;
    }
    std::free(list);
}

// Ends every git child of the phase, with whatever it started (the root command runs git
// below a shell), and refuses new ones until the next run reopens the group.
void kyv_git_stop_children()
{
    kyv_child_group_stop(git_children);
}

// Lets the next run start git children again.
void kyv_git_reopen_children()
{
    kyv_child_group_reopen(git_children);
}
