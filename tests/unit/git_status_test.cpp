#include "index/git_status.hpp"

#include <dirent.h>
#include <libgen.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "index/file_index.hpp"
#include "index/index_sort.hpp"
#include "index/indexing.hpp"
#include "sys/process.hpp"
#include "temp_tree.hpp"

namespace {

constexpr int KYV_TEST_THREADS = 4;
constexpr auto KYV_TEST_WAIT_LIMIT = std::chrono::seconds(30);
constexpr auto KYV_TEST_POLL = std::chrono::milliseconds(2);
// A stand-in git sleeps this long; a stop that waited for it would take at least this.
constexpr auto KYV_SLOW_GIT = std::chrono::seconds(30);
constexpr int KYV_SLOW_GIT_SECONDS = 30;

// Runs a shell command line in dir; true when it exited with status 0.
bool kyv_sh(const std::string& dir, const std::string& command)
{
    ProgramSpec job;
    job.argv = {"/bin/sh", "-c", command};
    job.cwd = dir;
    job.stdin_kind = STDIN_NULL;
    job.stdout_kind = STDOUT_NULL;
    job.stderr_null = true;
    ProgramResult result = kyv_run_program(job);
    return result.started && result.status == 0;
}

// Fills the index with the given paths ("./..."), each described by lstat, or as a plain
// empty file when it does not exist (a file deleted from the work tree).
void kyv_load_index(const std::vector<std::string>& paths)
{
    char cwd[KYV_PATH_MAX];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    kyv_reset_files(cwd);
    kyv_test_add_entries(kyv_test_lstat_entries(paths, true));
}

// Runs a status phase over the working directory, as a run started there would.
void kyv_run_phase_here(const std::atomic<bool>* stop = nullptr)
{
    char cwd[KYV_PATH_MAX];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    kyv_run_status_phase(KYV_TEST_THREADS, stop, cwd);
}

// Every entry's path with its letter.
std::map<std::string, char> kyv_letters()
{
    std::map<std::string, char> out;
    std::scoped_lock lock(files_mutex);
    for (int i = 0; i < file_count; i++)
        out[files[i].path] = files[i].git_status;
    return out;
}

// Indexes the paths of expected, runs a status phase and compares every letter.
void kyv_expect_phase_letters(const std::map<std::string, char>& expected)
{
    std::vector<std::string> paths;
    for (const auto& [path, letter] : expected)
        paths.push_back(path);
    kyv_load_index(paths);
    kyv_run_phase_here();
    std::map<std::string, char> got = kyv_letters();
    EXPECT_EQ(got.size(), expected.size());
    for (const auto& [path, letter] : expected)
        EXPECT_EQ(got[path], letter) << path;
}

// Lines of a file, empty when it is missing.
std::vector<std::string> kyv_lines(const std::string& path)
{
    std::vector<std::string> out;
    std::istringstream in(kyv_read_file(path));
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// Processes this process has started and not reaped, as /proc lists them.
std::vector<std::string> kyv_own_children()
{
    std::vector<std::string> out;
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir)
        return out;
    while (struct dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        std::istringstream in(kyv_read_file(std::string("/proc/self/task/") + entry->d_name +
                                             "/children"));
        for (std::string pid; in >> pid;)
            out.push_back(pid);
    }
    ::closedir(dir);
    return out;
}

// True while the process runs: it exists and has not ended. A git that ran below the shell
// is reaped by whoever adopts it, which may take a while; as a zombie it no longer runs.
bool kyv_is_running(const std::string& pid)
{
    std::string stat = kyv_read_file("/proc/" + pid + "/stat");
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' &&
           stat[close + 2] != 'X';
}

class GitStatusTest : public ::testing::Test {
protected:
    TempTree home;
    TempTree work;
    ScopedEnv home_env{"HOME", home.root().c_str()};
    ScopedEnv no_system_config{"GIT_CONFIG_NOSYSTEM", "1"};
    // Keeps git from finding a repository above the temporary folders.
    ScopedEnv ceiling{"GIT_CEILING_DIRECTORIES", ::dirname(std::string(work.root()).data())};

    void SetUp() override
    {
        home.add(".gitconfig",
                 "[user]\n\tname = Kyv Test\n\temail = kyv@example.com\n"
                 "[init]\n\tdefaultBranch = main\n[advice]\n\tdetachedHead = false\n");
        kyv_forget_root();
        kyv_git_before_store = nullptr;
        sort_mode.store(SORT_NAME);
        // The stop of an earlier test's run refuses git children until a run reopens them;
        // the tests that run a phase by itself reopen them here.
        kyv_git_reopen_children();
    }
    void TearDown() override
    {
        kyv_stop_indexing();
        kyv_git_before_store = nullptr;
        kyv_reset_files("");
    }

    static void kyv_forget_root()
    {
        std::scoped_lock lock(git_root_mutex);
        git_root[0] = '\0';
    }

    // A stand-in git first on PATH: the script body receives the arguments as "$@".
    void use_git_script(const std::string& body)
    {
        work.add("bin/git", "#!/bin/sh\n" + body);
        ::chmod(work.path("bin/git").c_str(), 0755);
        path_env.reset();
        std::string path = work.path("bin") + ":" + std::getenv("PATH");
        path_env = std::make_unique<ScopedEnv>("PATH", path.c_str());
    }

    // A git that logs each call to work/calls.log and then runs the real one.
    void log_git_calls()
    {
        use_git_script("echo \"$*\" >> '" + work.path("calls.log") + "'\nexec " + real_git +
                       " \"$@\"\n");
    }
    int count_calls(const std::string& word)
    {
        int n = 0;
        for (const std::string& line : kyv_lines(work.path("calls.log")))
            n += line.find(word) != std::string::npos;
        return n;
    }

    std::string real_git = kyv_find_git();
    std::unique_ptr<ScopedEnv> path_env;

private:
    static std::string kyv_find_git()
    {
        std::istringstream in(std::getenv("PATH"));
        for (std::string dir; std::getline(in, dir, ':');)
            if (::access((dir + "/git").c_str(), X_OK) == 0)
                return dir + "/git";
        return "git";
    }
};

TEST(GitStatusLetter, FirstTwoColumnsDecideTheLetter)
{
    struct Case {
        const char* line;
        char letter;
    };
    const Case cases[] = {
        {"M  a", 'M'}, {" M a", 'M'}, {"MM a", 'M'}, {"AM a", 'M'}, {"RM a -> b", 'M'},
        {"?? a", '?'}, {"A  a", 'A'}, {"AD a", 'A'}, {"D  a", 'D'}, {"DU a", 'D'},
        {" D a", ' '}, {"R  a -> b", ' '}, {"C  a -> b", ' '}, {"UU a", ' '}, {"AA a", 'A'},
        {"!! a", ' '}, {"?", ' '}, {"", ' '}, {nullptr, ' '},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kyv_status_letter(c.line), c.letter) << (c.line ? c.line : "(none)");
}

TEST_F(GitStatusTest, EachStateOfARealRepositoryGivesItsLetter)
{
    const std::string repo = work.path("repo");
    work.add("repo/");
    ASSERT_TRUE(kyv_sh(repo, "git init -q ."));
    for (const char* name : {"clean", "mod_index", "mod_tree", "deleted_index", "deleted_tree",
                             "conflict", "rd/old", "mdir/a", "mdir/b"})
        work.add(std::string("repo/") + name, std::string(name) + "\nbase\n");
    work.add("repo/.gitignore", "ignored\n");
    ASSERT_TRUE(kyv_sh(repo, "git add . && git commit -qm base"));
    // A conflicting merge leaves "conflict" unmerged.
    ASSERT_TRUE(kyv_sh(repo, "git checkout -qb other && echo theirs > conflict && "
                             "git commit -qam other && git checkout -q main && "
                             "echo ours > conflict && git commit -qam ours"));
    kyv_sh(repo, "git merge -q other");
    ASSERT_TRUE(kyv_sh(repo,
                       "echo x >> mod_index && git add mod_index && echo x >> mod_tree && "
                       "echo n > added && git add added && echo n > added_mod && "
                       "git add added_mod && echo x >> added_mod && echo u > untracked && "
                       "git rm -q deleted_index && rm deleted_tree && git mv rd/old rd/new && "
                       "echo x >> mdir/a && mkdir newdir && echo u > newdir/f && echo i > ignored"));

    ScopedChdir in_repo(repo);
    const std::map<std::string, char> expected = {
        {"./clean", ' '},        {"./mod_index", 'M'},   {"./mod_tree", 'M'},
        {"./added", 'A'},        {"./added_mod", 'M'},   {"./untracked", '?'},
        {"./deleted_index", 'D'}, {"./deleted_tree", ' '}, {"./rd", ' '},
        {"./conflict", ' '},     {"./ignored", ' '},     {"./newdir", '?'},
        {"./mdir", 'M'},         {"./rd/new", 'A'},
    };
    log_git_calls();
    kyv_expect_phase_letters(expected);
    EXPECT_EQ(git_queue, nullptr);
    EXPECT_EQ(git_queue_count, 0);
    // One listing for the whole directory; only ./rd, which holds both names of the rename,
    // needs a query of its own.
    EXPECT_EQ(count_calls(" status "), 2);
    EXPECT_EQ(count_calls("rev-parse"), 1);
}

TEST_F(GitStatusTest, InASubdirectoryEachEntryDescribesItsOwnFile)
{
    const std::string repo = work.path("repo");
    work.add("repo/f", "top\n");
    work.add("repo/n", "top\n");
    work.add("repo/sub/f", "sub\n");
    ASSERT_TRUE(kyv_sh(repo, "git init -q . && git add . && git commit -qm base && "
                             "echo x >> sub/f && echo u > sub/n && echo u > sub/u"));
    // The root holds an untracked f and a clean n: the opposite of the same names below.
    ASSERT_TRUE(kyv_sh(repo, "git rm -q --cached f"));
    ScopedChdir in_sub(repo + "/sub");
    kyv_load_index({"./f", "./n"});
    kyv_run_phase_here();
    EXPECT_EQ(kyv_letters(), (std::map<std::string, char>{{"./f", 'M'}, {"./n", '?'}}));
}

TEST_F(GitStatusTest, NamesWithShellAndGlobCharactersAreLookedUpAsThemselves)
{
    const std::string repo = work.path("repo");
    work.add("repo/");
    // "*.txt" is committed and clean; every other name is untracked, so a name taken as a
    // pattern or split by a shell would report some other file's letter.
    work.add("repo/*.txt", "clean\n");
    ASSERT_TRUE(kyv_sh(repo, "git init -q . && git add . && git commit -qm base"));
    const std::vector<std::string> odd = {"it's.txt", "a b.txt", "$HOME.txt", "semi;colon.txt",
                                          "-dash.txt", "quo\"te.txt", "back`x`.txt",
                                          "[ab].txt", "new\\*.txt", "line\nfeed.txt",
                                          "tab\there.txt", "byte\xff.txt"};
    std::map<std::string, char> expected = {{"./*.txt", ' '}};
    for (const std::string& name : odd) {
        work.add("repo/" + name, "u\n");
        expected["./" + name] = '?';
    }
    ScopedChdir in_repo(repo);
    kyv_expect_phase_letters(expected);
}

// Every path below dir, as a walk started there lists it ("./..."), .git left out.
std::vector<std::string> kyv_walk_paths(const std::string& dir, const std::string& rel = ".")
{
    std::vector<std::string> out;
    DIR* d = ::opendir((dir + "/" + rel).c_str());
    if (!d)
        return out;
    while (struct dirent* entry = ::readdir(d)) {
        std::string name = entry->d_name;
        if (name == "." || name == ".." || name == ".git")
            continue;
        std::string path = rel + "/" + name;
        out.push_back(path);
        struct stat st;
        if (::lstat((dir + "/" + path).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            std::vector<std::string> below = kyv_walk_paths(dir, path);
            out.insert(out.end(), below.begin(), below.end());
        }
    }
    ::closedir(d);
    return out;
}

// One repository with every kind of state git reports, renames and copies across and
// within directories, untracked trees holding ignored and empty parts, a nested repository
// and a submodule. Returns false when a step failed.
bool kyv_make_every_state_repo(const std::string& repo)
{
    const std::string setup =
        "git init -q . && "
        "printf 'one\\ntwo\\nthree\\nfour\\nfive\\n' > five && "
        "mkdir -p rd mv/src mv/dst rm ix ix2 wt wt2 wt3 cp part order ty dirs/a/b del && "
        "for f in clean mod_index mod_tree deleted_index deleted_tree conflict fd ty/link "
        "    del/a del/b order/z_mod mdir_a part/m part/stay ix/m wt2/m cp/other; do "
        "  echo \"$f base\" > \"$f\"; done && "
        "for f in rd/old mv/src/big rm/a ix/a wt/w wt2/a cp/orig part/a part/x dirs/a/b/deep; do "
        "  sed \"s|^|$f |\" five > \"$f\"; done && "
        "echo keep > mv/src/stay && "
        "printf '*.o\\nbuild/\\nignored\\n' > .gitignore && "
        "git add . && git commit -qm base && "
        // A submodule and a clean one; names with odd bytes.
        "git init -q ../subsrc && (cd ../subsrc && echo s > s && git add s && git commit -qm s) && "
        "git -c protocol.file.allow=always submodule add -q ../subsrc sub && "
        "git -c protocol.file.allow=always submodule add -q ../subsrc sub2 && "
        "mkdir -p odd && echo a > 'odd/a b' && echo a > \"odd/it's\" && echo a > 'odd/[ab]' && "
        "echo a > 'odd/*' && git add odd && git commit -qm subs && "
        // An unmerged path.
        "git checkout -qb other && echo theirs > conflict && git commit -qam other && "
        "git checkout -q main && echo ours > conflict && git commit -qam ours && "
        "{ git merge -q other >/dev/null 2>&1 || true; } && "
        // Column pairs.
        "echo x >> mod_index && git add mod_index && echo x >> mod_tree && "
        "echo n > added && git add added && echo n > added_mod && git add added_mod && "
        "echo x >> added_mod && echo n > added_gone && git add added_gone && rm added_gone && "
        "git rm -q deleted_index && rm deleted_tree && echo x >> mdir_a && "
        "rm ty/link && ln -s five ty/link && "
        // Renames: within one directory, across two, with a change, out of a directory that
        // keeps a staged change, and in the work tree (intent to add).
        "git mv rd/old rd/new && git mv mv/src/big mv/dst/big && "
        "git mv rm/a rm/b && echo more >> rm/b && "
        "git mv ix/a ix2/a && echo x >> ix/m && git add ix/m && "
        "mv wt/w wt/w2 && git add -N wt/w2 && "
        "mv wt2/a wt3/a && git add -N wt3/a && echo x >> wt2/m && "
        "git mv part/a moved_a && git mv part/x part/y && echo x >> part/m && "
        // A copy (seen as one where copies are detected): the source changes too.
        "cp cp/orig cp/copy && git add cp/copy && echo x >> cp/orig && git add cp/orig && "
        // Tracked changes come before untracked files in a directory's listing.
        "echo u > order/a_new && echo x >> order/z_mod && "
        // A file that became a directory, a deleted directory, a deep change.
        "rm fd && mkdir fd && echo u > fd/in && rm -r del && echo x >> dirs/a/b/deep && "
        // Untracked trees: plain, with ignored files, an empty directory, only ignored files,
        // a nested repository; ignored files and directories.
        "mkdir -p newdir/empty newdir/onlyign newdir/inner part/newd build/out && "
        "echo u > newdir/f && echo o > newdir/x.o && echo o > newdir/onlyign/y.o && "
        "(cd newdir/inner && git init -q . && echo i > g) && echo u > part/newd/f && "
        "echo i > ignored && echo o > top.o && echo b > build/out/b && "
        "mkdir nested && (cd nested && git init -q . && echo n > f && mkdir sd && echo y > sd/y) && "
        // A submodule with changed and untracked content, and odd names.
        "echo dirty >> sub/s && echo u > sub/u && echo x >> 'odd/[ab]' && "
        "echo u > \"$(printf 'odd/line\\nfeed')\" && echo u > \"$(printf 'odd/byte\\377')\"";
    return kyv_sh(repo, setup);
}

// The listing gives every entry the letter of its own query: the same repository read in
// each way git may be set to pair renames, from the top and from a subdirectory.
TEST_F(GitStatusTest, ThePhaseGivesEveryEntryTheLetterOfItsOwnQuery)
{
    const std::string repo = work.path("repo");
    work.add("repo/");
    ASSERT_TRUE(kyv_make_every_state_repo(repo));
    // Entries the walk cannot see, for the letters of deleted files.
    const std::vector<std::string> gone = {"./deleted_index", "./deleted_tree", "./added_gone",
                                           "./del", "./del/a", "./rd/old", "./ix/a", "./wt2/a"};
    struct Case {
        const char* renames;  // status.renames, or none
        const char* dir;
    };
    const Case cases[] = {
        {nullptr, ""}, {"copies", ""}, {"false", ""}, {nullptr, "/part"}, {"copies", "/part"},
        {nullptr, "/wt2"}, {nullptr, "/newdir"}, {nullptr, "/sub"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.renames ? c.renames : "default") + " in repo" + c.dir);
        ASSERT_TRUE(kyv_sh(repo, c.renames ? std::string("git config status.renames ") + c.renames
                                           : "git config --unset status.renames; true"));
        ScopedChdir in_dir(repo + c.dir);
        std::vector<std::string> paths = kyv_walk_paths(repo + c.dir);
        if (c.dir[0] == '\0')
            paths.insert(paths.end(), gone.begin(), gone.end());
        ASSERT_LT(paths.size(), static_cast<size_t>(KYV_STATUS_LOOKUPS));
        // The reference: each entry's query of its own, the repository opened once.
        char cwd[KYV_PATH_MAX];
        ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
        GitRepository opened;
        ASSERT_TRUE(kyv_git_open_repository(cwd, opened));
        std::map<std::string, char> expected;
        for (const std::string& path : paths)
            expected[path] = kyv_git_entry_letter(opened, path.c_str());
        kyv_expect_phase_letters(expected);
    }
    // The fixture shows what it is meant to: each letter, and both sides of a rename.
    ScopedChdir in_repo(repo);
    ASSERT_TRUE(kyv_sh(repo, "git config --unset status.renames; true"));
    const std::map<std::string, char> sample = {
        {"./mod_index", 'M'}, {"./added", 'A'},      {"./deleted_index", 'D'}, {"./newdir", '?'},
        {"./rd", ' '},        {"./rd/new", 'A'},     {"./ix", 'D'},            {"./wt2", ' '},
        {"./order", 'M'},     {"./newdir/x.o", ' '}, {"./newdir/empty", ' '},  {"./sub", 'M'},
        {"./nested", '?'},    {"./nested/f", ' '},   {"./rm", 'M'},            {"./fd", ' '},
    };
    for (const auto& [path, letter] : sample)
        EXPECT_EQ(kyv_get_git_status(path.c_str()), letter) << path;
}

TEST_F(GitStatusTest, OutsideARepositoryThePhaseEndsAfterOneRootLookup)
{
    log_git_calls();
    work.add("plain/a", "x");
    work.add("plain/b", "x");
    work.add("plain/c/", "");
    ScopedChdir in_plain(work.path("plain"));
    kyv_load_index({"./a", "./b", "./c"});
    kyv_run_phase_here();
    EXPECT_EQ(kyv_letters(), (std::map<std::string, char>{{"./a", ' '}, {"./b", ' '}, {"./c", ' '}}));
    EXPECT_EQ(count_calls("rev-parse --show-toplevel"), 1);
    EXPECT_EQ(count_calls(" status "), 0);
    EXPECT_EQ(git_root[0], '\0');
}

TEST_F(GitStatusTest, OnlyTheFirstThousandEntriesAreLookedUp)
{
    const std::string repo = work.path("repo");
    work.add("repo/");
    ASSERT_TRUE(kyv_sh(repo, "git init -q ."));
    constexpr int total = 1500;
    std::vector<std::string> paths;
    for (int i = 0; i < total; i++) {
        char name[32];
        std::snprintf(name, sizeof name, "./f%04d", i);
        paths.push_back(name);
        work.add("repo/" + paths.back().substr(2), "u\n");
    }
    ScopedChdir in_repo(repo);
    kyv_load_index(paths);
    kyv_sort_files();
    kyv_run_phase_here();
    std::scoped_lock lock(files_mutex);
    for (int i = 0; i < total; i++)
        EXPECT_EQ(files[i].git_status, i < KYV_STATUS_LOOKUPS ? '?' : ' ') << files[i].path;
}

// What the screen reads once the header says complete: every letter is already on its
// entry, in each of several whole runs, the top rows included.
TEST_F(GitStatusTest, EveryLetterIsStoredBeforeTheRunIsComplete)
{
    const std::string repo = work.path("repo");
    work.add("repo/adir/a", "x");
    work.add("repo/bdir/b", "x");
    work.add("repo/c", "x");
    ASSERT_TRUE(kyv_sh(repo, "git init -q . && git add . && git commit -qm base && "
                             "echo y >> adir/a && echo y >> bdir/b && echo u > u"));
    const std::map<std::string, char> expected = {
        {"./adir", 'M'}, {"./adir/a", 'M'}, {"./bdir", 'M'}, {"./bdir/b", 'M'},
        {"./c", ' '},    {"./u", '?'},
    };
    ScopedChdir in_repo(repo);
    indexing_status_phase_enabled.store(true);
    for (int run = 0; run < 10; run++) {
        SCOPED_TRACE(run);
        kyv_start_indexing();
        const auto deadline = std::chrono::steady_clock::now() + KYV_TEST_WAIT_LIMIT;
        while (!indexing_complete.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        ASSERT_TRUE(indexing_complete.load());
        EXPECT_EQ(kyv_letters(), expected);
    }
}

// Each phase finds the root of the directory it runs in: right after a change into a
// nested repository its letters are that repository's, not those of the one around it.
TEST_F(GitStatusTest, EachPhaseLooksTheRootUpInItsOwnDirectory)
{
    const std::string outer = work.path("outer");
    work.add("outer/f", "x");
    ASSERT_TRUE(kyv_sh(outer, "git init -q . && git add f && git commit -qm base && echo y >> f"));
    work.add("outer/inner/f", "x");
    work.add("outer/inner/g", "x");
    ASSERT_TRUE(kyv_sh(outer + "/inner", "git init -q . && git add f && git commit -qm base"));
    log_git_calls();
    {
        ScopedChdir in_outer(outer);
        kyv_load_index({"./f", "./inner"});
        kyv_run_phase_here();
        EXPECT_EQ(kyv_letters(), (std::map<std::string, char>{{"./f", 'M'}, {"./inner", '?'}}));
        EXPECT_EQ(std::string(git_root), outer);
    }
    ScopedChdir in_inner(outer + "/inner");
    kyv_load_index({"./f", "./g"});
    kyv_run_phase_here();
    EXPECT_EQ(kyv_letters(), (std::map<std::string, char>{{"./f", ' '}, {"./g", '?'}}));
    EXPECT_EQ(std::string(git_root), outer + "/inner");
    EXPECT_EQ(count_calls("rev-parse"), 2);
}

// Programs the repository's own config names: none of them may run, also when git would
// rewrite the index (files whose times changed) or would filter the files.
TEST_F(GitStatusTest, NoProgramTheRepositoryNamesIsRun)
{
    const std::string repo = work.path("repo");
    work.add("repo/");
    const std::string marks = work.path("marks");
    work.add("marks/");
    work.add("hooks/post-index-change", "#!/bin/sh\ntouch '" + marks + "/hook'\n");
    work.add("prog/fsmonitor", "#!/bin/sh\ntouch '" + marks + "/fsmonitor'\nexit 1\n");
    work.add("prog/clean", "#!/bin/sh\ntouch \"" + marks + "/clean-$1\"\ncat\n");
    ::chmod(work.path("hooks/post-index-change").c_str(), 0755);
    ::chmod(work.path("prog/fsmonitor").c_str(), 0755);
    ::chmod(work.path("prog/clean").c_str(), 0755);
    ASSERT_TRUE(kyv_sh(repo, "git init -q . && echo a > a.txt && echo b > b.dat && "
                             "echo '*.txt filter=odd.name' > .gitattributes && "
                             "git add . && git commit -qm base"));
    // Set after the commit, so only kyv's queries could run them.
    ASSERT_TRUE(kyv_sh(repo, "git config core.fsmonitor '" + work.path("prog/fsmonitor") +
                                 "' && git config core.hooksPath '" + work.path("hooks") +
                                 "' && git config filter.odd.name.clean '" +
                                 work.path("prog/clean") + " %f' && "
                                 "git config filter.odd.name.required true && "
                                 "touch -d '2001-01-01' a.txt b.dat && echo u > new.txt"));
    ScopedChdir in_repo(repo);
    const std::vector<std::string> paths = {"./.gitattributes", "./a.txt", "./b.dat", "./new.txt"};
    kyv_load_index(paths);
    kyv_run_phase_here();
    std::map<std::string, char> letters = kyv_letters();
    for (const std::string& path : paths)
        kyv_get_git_status(path.c_str());
    EXPECT_EQ(letters["./new.txt"], '?');
    EXPECT_EQ(letters["./b.dat"], ' ');
    EXPECT_TRUE(kyv_own_children().empty());
    for (const char* mark : {"hook", "fsmonitor", "clean-a.txt"})
        EXPECT_NE(::access((marks + "/" + mark).c_str(), F_OK), 0) << mark << " was run";
    // "-c" cannot switch off a driver whose name holds '=': such a repository is not asked,
    // and its letters stay blank.
    ASSERT_TRUE(kyv_sh(repo, "echo '*.dat filter=eq=ual' >> .gitattributes && "
                             "git config 'filter.eq=ual.clean' '" + work.path("prog/clean") +
                                 " %f'"));
    kyv_load_index(paths);
    kyv_run_phase_here();
    for (const std::string& path : paths) {
        EXPECT_EQ(kyv_letters()[path], ' ') << path;
        EXPECT_EQ(kyv_get_git_status(path.c_str()), ' ') << path;
    }
    EXPECT_NE(::access((marks + "/clean-b.dat").c_str(), F_OK), 0) << "a filter named a=b was run";
    // The same repository as git itself would read it does run them: the test sees them.
    kyv_sh(repo, "git status --porcelain");
    EXPECT_EQ(::access((marks + "/fsmonitor").c_str(), F_OK), 0);
}

// A submodule's own config may name a filter too: git runs a status in the submodule,
// with kyv's options passed on, so that driver is switched off as well; also where the walk
// does not look (below node_modules).
TEST_F(GitStatusTest, NoFilterASubmoduleNamesIsRun)
{
    work.add("marks/");
    work.add("prog/clean", "#!/bin/sh\ntouch \"$MARK\"\ncat\n");
    ::chmod(work.path("prog/clean").c_str(), 0755);
    ASSERT_TRUE(kyv_sh(work.root(),
                       "git init -q subsrc && cd subsrc && echo a > a.txt && "
                       "echo '*.txt filter=subf' > .gitattributes && git add . && "
                       "git commit -qm s"));
    struct Case {
        const char* sub;
        std::vector<std::string> paths;  // as the walk lists them
        std::map<std::string, char> letters;
    };
    const Case cases[] = {
        {"sub", {"./new", "./sub", "./sub/a.txt", "./top"},
         {{"./new", '?'}, {"./sub", ' '}, {"./sub/a.txt", ' '}, {"./top", ' '}}},
        {"node_modules/sub", {"./new", "./top"}, {{"./new", '?'}, {"./top", ' '}}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sub);
        const std::string repo = work.path("repo" + std::to_string(n));
        const std::string mark = work.path("marks/clean" + std::to_string(n++));
        ScopedEnv mark_env{"MARK", mark.c_str()};
        work.add(repo.substr(work.root().size() + 1) + "/");
        ASSERT_TRUE(kyv_sh(repo, std::string("git init -q . && echo t > top && git add top && "
                                             "git -c protocol.file.allow=always submodule add -q "
                                             "../subsrc ") + c.sub + " && git commit -qm base && "
                                 "git -C " + c.sub + " config filter.subf.clean '" +
                                 work.path("prog/clean") + "' && touch -d 2001-01-01 " + c.sub +
                                 "/a.txt && echo u > new"));
        ScopedChdir in_repo(repo);
        kyv_load_index(c.paths);
        kyv_run_phase_here();
        EXPECT_EQ(kyv_letters(), c.letters);
        for (const std::string& path : c.paths)
            kyv_get_git_status(path.c_str());
        EXPECT_NE(::access(mark.c_str(), F_OK), 0) << "the submodule's filter was run";
        // git itself, asked the same in the same repository, does run it: the test sees it.
        kyv_sh(repo, "git status --porcelain");
        EXPECT_EQ(::access(mark.c_str(), F_OK), 0);
    }
}

TEST_F(GitStatusTest, ASortDuringThePhaseNeverPutsALetterOnAnotherEntry)
{
    const std::string repo = work.path("repo");
    work.add("repo/");
    // Alternating letters, and sizes that run against the names: a re-sort moves every entry
    // to a position whose entry has the other letter, so a letter stored there would show.
    constexpr int total = 40;
    std::map<std::string, char> truth;
    for (int i = 0; i < total; i++) {
        std::string name = "f" + std::to_string(100 + i);
        work.add("repo/" + name, std::string(static_cast<size_t>(total - i), 'x'));
        truth["./" + name] = i % 2 ? 'M' : '?';
    }
    ASSERT_TRUE(kyv_sh(repo, "git init -q . && git add f1*[13579] && git commit -qm base"));
    // Same sizes after the change, so the size order stays the reverse of the name order
    // and moves every entry onto one of the other letter.
    for (int i = 1; i < total; i += 2)
        work.add("repo/f" + std::to_string(100 + i), std::string(static_cast<size_t>(total - i), 'y'));

    ScopedChdir in_repo(repo);
    std::vector<std::string> paths;
    for (const auto& [path, letter] : truth)
        paths.push_back(path);
    // Sorted once by size and once back by name between the answer and the store.
    for (int sorts : {1, 2}) {
        SCOPED_TRACE(sorts);
        kyv_load_index(paths);
        static int sorts_left;
        sorts_left = sorts;
        kyv_git_before_store = [] {
            for (; sorts_left > 0; sorts_left--) {
                sort_mode.store((sort_mode.load() + 1) % 2);
                kyv_sort_files();
            }
        };
        kyv_run_phase_here();
        kyv_git_before_store = nullptr;
        EXPECT_EQ(kyv_letters(), truth);
        sort_mode.store(SORT_NAME);
    }
}

// A stop during a phase whose git never answers: the stop returns without waiting for git,
// and neither git nor anything it started is left running or unreaped.
TEST_F(GitStatusTest, AStopEndsSlowGitChildrenAndWhatTheyStarted)
{
    const std::string pids = work.path("pids.log");
    // Git starts a child of its own (as it does in submodules) and waits for it; both log.
    const std::string slow = "sleep " + std::to_string(KYV_SLOW_GIT_SECONDS) +
                             " & echo $! >> '" + pids + "'; echo $$ >> '" + pids + "'; wait\n";
    struct Case {
        const char* what;
        std::string script;
    };
    // Slow from the first gits of the phase on, then slow only in the status listing.
    const Case cases[] = {
        {"root", slow},
        {"status", "case \"$*\" in\n*rev-parse*) printf '%s\\n\\n' '" + work.path("tree") +
                       "';;\n*config*) exit 1;;\n*ls-files*) ;;\n*) " + slow + ";;\nesac\n"},
    };
    for (int i = 0; i < 200; i++)
        work.add("tree/f" + std::to_string(i), "x");
    ScopedChdir in_tree(work.path("tree"));
    indexing_status_phase_enabled.store(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(pids.c_str());
        use_git_script(c.script);
        kyv_start_indexing();
        auto deadline = std::chrono::steady_clock::now() + KYV_TEST_WAIT_LIMIT;
        while (kyv_lines(pids).size() < 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(KYV_TEST_POLL);
        ASSERT_GE(kyv_lines(pids).size(), 2u);

        auto start = std::chrono::steady_clock::now();
        kyv_stop_indexing();
        EXPECT_LT(std::chrono::steady_clock::now() - start, KYV_SLOW_GIT / 2);
        EXPECT_FALSE(indexing_complete.load());
        EXPECT_EQ(git_queue, nullptr);
        EXPECT_EQ(git_queue_count, 0);
        // git itself is reaped by the stop; what it started was sent the same kill but is
        // reaped by whoever adopted it, so it may take a moment to be gone.
        EXPECT_TRUE(kyv_own_children().empty());
        for (const std::string& line : kyv_lines(pids)) {
            deadline = std::chrono::steady_clock::now() + KYV_TEST_WAIT_LIMIT;
            while (kyv_is_running(line) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(KYV_TEST_POLL);
            EXPECT_FALSE(kyv_is_running(line)) << "pid " << line;
        }
    }
}

}  // namespace
