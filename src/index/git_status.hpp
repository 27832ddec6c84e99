// Owns the status phase of a run: the status work list (git_queue, git_queue_count under
// git_queue_mutex) of the entries that need a query of their own, and the repository root
// the phase found (git_root under git_root_mutex). The coordinator runs the phase; its
// status threads take positions from the list; the run's stop ends their git children.
// Every git started here is kept from running programs the repository's config names.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "sys/limits.hpp"

constexpr int KYV_STATUS_LOOKUPS = 1000;

extern int* git_queue;
extern int git_queue_count;
extern std::mutex git_queue_mutex;
extern char git_root[KYV_PATH_MAX];
extern std::mutex git_root_mutex;

// Tests only: called once per phase after git has answered and before the letters are
// stored. None in the program.
extern void (*kyv_git_before_store)();

// The repository that holds one directory, as a phase sees it.
struct GitRepository {
    std::string dir;                 // the physical directory the entries' paths start from
    std::string root;                // its repository's top-level directory
    std::string prefix;              // dir below root: "" or "a/b/"
    std::vector<std::string> guard;  // git options: no fsmonitor, hooks, optional locks, filters
    bool renames = true;             // git may pair deletions with additions (renames, copies)
    bool copies = false;             // ... and modified files with additions (copies)
    bool untracked = true;           // untracked files are shown (not turned off in config)
};

// Letter for the first line of "git status --porcelain": M, ?, A, D or blank.
char kyv_status_letter(const char* line);
// Finds the repository that holds dir and reads what the queries need from its config and
// from those of the submodules a status would look into; false outside a repository, or
// when git cannot be asked. dirs, when given, are the directories below dir (paths
// relative to it): the submodules are looked for only when one of them holds a ".git" or
// a name the walk leaves out.
bool kyv_git_open_repository(const std::string& dir, GitRepository& repo,
                             const std::vector<std::string>* dirs = nullptr);
// The letter of one entry by a query of its own: the first line of "git status --porcelain"
// limited to the entry's file (path as in the index, "./..." below repo.dir).
char kyv_git_entry_letter(const GitRepository& repo, const char* path);
// The same in the process's working directory.
char kyv_get_git_status(const char* path);

// Letters of entries from one status listing of a directory ("git status --porcelain -z"
// of repo.dir, untracked files one by one): what the query of each entry of its own would
// give, or 0 where the listing cannot tell (a rename or copy may pair differently inside
// the entry).
class GitListing {
public:
    // Reads the listing's records; false when the output is no listing.
    bool parse(const std::string& output);
    // Builds the lookup tables; call once after parse.
    void finish(bool renames, bool copies);
    // The letter of the entry whose root-relative path is key, or 0.
    char letter(const std::string& key) const;

private:
    struct Line {
        std::string key;
        char x;
        char y;
    };
    struct Record {
        std::string key;
        char x;
        char y;
        std::string source;  // the other name of a rename or copy
    };
    std::vector<Record> records_;
    std::vector<std::string> untracked_;
    std::vector<Line> lines_;  // each record as a query that holds only one of its names sees it
    std::vector<std::string> added_[2], removed_[2], unsure_;  // per column: index, work tree
};

// Status thread: takes positions from the end of the work list and asks git for each, until the
// list is empty or the run stops.
void kyv_git_worker_func(const GitRepository* repo, const std::atomic<bool>* stop,
                         const std::vector<std::string>* paths, char* letters);
// The status phase of a run over the directory dir (its physical path; none: no letters):
// the letters of the first min(file_count, 1000) entries, queries of their own run by n
// threads. Ends early, storing nothing, once *stop is set.
void kyv_run_status_phase(int n, const std::atomic<bool>* stop, const char* dir);
// Ends every git child of the current phase, with whatever it started (the stop), and refuses
// new ones until kyv_git_reopen_children before the next run.
void kyv_git_stop_children();
// Lets the next run start git children again.
void kyv_git_reopen_children();
