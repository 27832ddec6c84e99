// kyv_bench status DIR: the status phase alone, timed, on a real repository of at least 1000
// files. When DIR is not one, a repository is made there (in DIR itself when it is empty or
// missing, else in DIR/kyv-status-repo): 1200 committed files, some modified, some untracked.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench.hpp"
#include "index/file_index.hpp"
#include "index/git_status.hpp"
#include "index/indexing.hpp"
#include "sys/fd.hpp"
#include "sys/process.hpp"

namespace {

constexpr size_t KYV_REPO_MIN_FILES = 1000;  // tracked files a repository must have to be used
constexpr int KYV_REPO_DIRS = 12;
constexpr int KYV_REPO_FILES_PER_DIR = 100;  // 12 x 100 = 1200 committed files
constexpr int KYV_REPO_MODIFY_EVERY = 10;    // every tenth file is changed after the commit
constexpr int KYV_REPO_UNTRACKED = 100;
constexpr auto KYV_STATUS_POLL = std::chrono::microseconds(200);
constexpr const char* KYV_REPO_SUBDIR = "kyv-status-repo";

// Runs git with the arguments in dir; its output, or none when it failed.
bool kyv_bench_git(const std::string& dir, std::vector<std::string> args, std::string* out = nullptr)
{
    ProgramSpec job;
    job.argv = {"git", "-c", "user.name=kyv bench", "-c", "user.email=kyv@localhost",
                 "-c", "commit.gpgsign=false"};
    job.argv.insert(job.argv.end(), args.begin(), args.end());
    job.cwd = dir;
    job.stdin_kind = STDIN_NULL;
    job.stdout_kind = out ? STDOUT_CAPTURE : STDOUT_NULL;
    job.stderr_null = true;
    ProgramResult result = kyv_run_program(job);
    if (out)
        *out = std::move(result.output);
    return result.started && result.status == 0;
}

// Files git tracks in dir; 0 when dir is no repository.
size_t kyv_tracked_files(const std::string& dir)
{
    std::string listing;
    if (!kyv_bench_git(dir, {"ls-files", "-z"}, &listing))
        return 0;
    return static_cast<size_t>(std::count(listing.begin(), listing.end(), '\0'));
}

// True when dir is missing or holds nothing.
bool kyv_is_empty_dir(const std::string& dir)
{
    UniqueDir d(::opendir(dir.c_str()));
    if (!d)
        return true;
    while (struct dirent* entry = ::readdir(d.get()))
        if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
            return false;
    return true;
}

bool kyv_write_text(const std::string& path, const std::string& text)
{
    UniqueFile file(std::fopen(path.c_str(), "we"));
    return file && std::fputs(text.c_str(), file.get()) >= 0;
}

// Makes the benchmark repository in dir; false when git or the files failed.
bool kyv_make_repo(const std::string& dir)
{
    ::mkdir(dir.c_str(), 0755);
    if (!kyv_bench_git(dir, {"init", "-q", "."}))
        return false;
    for (int d = 0; d < KYV_REPO_DIRS; d++) {
        char sub[64];
        std::snprintf(sub, sizeof sub, "/d%02d", d);
        ::mkdir((dir + sub).c_str(), 0755);
        for (int f = 0; f < KYV_REPO_FILES_PER_DIR; f++) {
            const std::string name = std::string(sub) + "/f" + std::to_string(1000 + f).substr(1) + ".txt";
            if (!kyv_write_text(dir + name, name + "\n"))
                return false;
        }
    }
    if (!kyv_bench_git(dir, {"add", "."}) || !kyv_bench_git(dir, {"commit", "-qm", "bench"}))
        return false;
    for (int i = 0; i < KYV_REPO_DIRS * KYV_REPO_FILES_PER_DIR; i += KYV_REPO_MODIFY_EVERY) {
        char name[64];
        std::snprintf(name, sizeof name, "/d%02d/f%03d.txt", i / KYV_REPO_FILES_PER_DIR,
                      i % KYV_REPO_FILES_PER_DIR);
        kyv_write_text(dir + name, "changed\n");
    }
    for (int i = 0; i < KYV_REPO_UNTRACKED; i++)
        kyv_write_text(dir + "/untracked" + std::to_string(i) + ".txt", "new\n");
    return true;
}

int kyv_bench_status(const std::vector<std::string>& args)
{
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: kyv_bench status DIR\n");
        return 2;
    }
    std::string dir = args[0];
    if (kyv_tracked_files(dir) < KYV_REPO_MIN_FILES) {
        if (!kyv_is_empty_dir(dir))
            dir += std::string("/") + KYV_REPO_SUBDIR;
        if (kyv_tracked_files(dir) < KYV_REPO_MIN_FILES && !kyv_make_repo(dir)) {
            std::fprintf(stderr, "kyv_bench status: cannot make a repository in %s\n", dir.c_str());
            return 1;
        }
    }
    if (::chdir(dir.c_str()) != 0) {
        std::perror(dir.c_str());
        return 1;
    }

    // Load the index with a walk alone, then time the phase by itself.
    indexing_status_phase_enabled.store(false);
    kyv_start_indexing();
    while (!indexing_complete.load())
        std::this_thread::sleep_for(KYV_STATUS_POLL);
    int lookups = 0;
    {
        std::scoped_lock lock(files_mutex);
        lookups = std::min(file_count, KYV_STATUS_LOOKUPS);
    }
    int threads = kyv_worker_count(::sysconf(_SC_NPROCESSORS_ONLN));
    char cwd[KYV_PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd))
        return 1;
    double start = kyv_bench_now();
    kyv_run_status_phase(threads, nullptr, cwd);
    double seconds = kyv_bench_now() - start;

    int modified = 0, untracked = 0, other = 0;
    {
        std::scoped_lock lock(files_mutex);
        for (int i = 0; i < lookups; i++) {
            char letter = files[i].git_status;
            modified += letter == 'M';
            untracked += letter == '?';
            other += letter != 'M' && letter != '?' && letter != ' ';
        }
    }
    std::printf("lookups=%d seconds=%.3f threads=%d modified=%d untracked=%d other=%d dir=%s\n",
                lookups, seconds, threads, modified, untracked, other, dir.c_str());
    kyv_stop_indexing();
    kyv_free_files();
    return 0;
}

KyvBenchCommand kyv_status_command("status", "DIR", kyv_bench_status);

}  // namespace
