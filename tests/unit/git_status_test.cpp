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

time_t fake_now = 0;
time_t kyv_fake_clock()
{
    return fake_now;
}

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
    kyv_run_status_phase(KYV_TEST_THREADS);
    EXPECT_EQ(kyv_letters(), expected);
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
        kyv_git_after_lookup = nullptr;
        sort_mode.store(SORT_NAME);
    }
    void TearDown() override
    {
        kyv_stop_indexing();
        kyv_git_after_lookup = nullptr;
        kyv_git_clock = saved_clock;
        kyv_reset_files("");
    }

    static void kyv_forget_root()
    {
        std::scoped_lock lock(git_root_mutex);
        git_root[0] = '\0';
        last_check = 0;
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
    time_t (*saved_clock)() = kyv_git_clock;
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
        {"./mdir", 'M'},
    };
    kyv_expect_phase_letters(expected);
    EXPECT_EQ(git_queue, nullptr);
    EXPECT_EQ(git_queue_count, 0);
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
    kyv_run_status_phase(KYV_TEST_THREADS);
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
                                          "[ab].txt", "new\\*.txt"};
    std::map<std::string, char> expected = {{"./*.txt", ' '}};
    for (const std::string& name : odd) {
        work.add("repo/" + name, "u\n");
        expected["./" + name] = '?';
    }
    ScopedChdir in_repo(repo);
    kyv_expect_phase_letters(expected);
}

TEST_F(GitStatusTest, OutsideARepositoryEveryEntryIsBlankAndTheRootIsAskedEachTime)
{
    log_git_calls();
    work.add("plain/a", "x");
    work.add("plain/b", "x");
    work.add("plain/c/", "");
    ScopedChdir in_plain(work.path("plain"));
    kyv_load_index({"./a", "./b", "./c"});
    kyv_run_status_phase(KYV_TEST_THREADS);
    EXPECT_EQ(kyv_letters(), (std::map<std::string, char>{{"./a", ' '}, {"./b", ' '}, {"./c", ' '}}));
    EXPECT_EQ(count_calls("rev-parse --show-toplevel"), 3);
    EXPECT_EQ(count_calls("status"), 0);
}

TEST_F(GitStatusTest, OnlyTheFirstThousandEntriesAreLookedUp)
{
    // A quick stand-in: the root is the work folder, every path is untracked, and each
    // queried path is logged.
    use_git_script("case \"$*\" in\n*rev-parse*) echo '" + work.root() +
                   "';;\n*) echo \"$4\" >> '" + work.path("asked.log") +
                   "'; echo '?? x';;\nesac\n");
    constexpr int total = 1500;
    std::vector<std::string> paths;
    for (int i = 0; i < total; i++) {
        char name[32];
        std::snprintf(name, sizeof name, "./f%04d", i);
        paths.push_back(name);
    }
    ScopedChdir in_work(work.root());
    kyv_load_index(paths);
    kyv_sort_files();
    kyv_run_status_phase(KYV_TEST_THREADS);

    std::vector<std::string> asked = kyv_lines(work.path("asked.log"));
    std::sort(asked.begin(), asked.end());
    ASSERT_EQ(asked.size(), static_cast<size_t>(KYV_STATUS_LOOKUPS));
    std::scoped_lock lock(files_mutex);
    for (int i = 0; i < total; i++) {
        bool looked_up = i < KYV_STATUS_LOOKUPS;
        EXPECT_EQ(files[i].git_status, looked_up ? '?' : ' ') << files[i].path;
        if (looked_up) {
            EXPECT_EQ(asked[static_cast<size_t>(i)], work.root() + "/" + files[i].path);
        }
    }
}

TEST_F(GitStatusTest, TheRootIsReusedForFiveSecondsAndAskedAgainFromTheSixth)
{
    log_git_calls();
    const std::string repo = work.path("repo");
    work.add("repo/f", "x");
    ASSERT_TRUE(kyv_sh(repo, "git init -q ."));
    kyv_git_clock = kyv_fake_clock;
    const time_t t = 1'000'000;
    struct Step {
        time_t now;
        int root_lookups;  // after the call
    };
    const Step steps[] = {{t, 1}, {t + 5, 1}, {t + 6, 2}, {t + 11, 2}, {t + 12, 3}};
    ScopedChdir in_repo(repo);
    for (const Step& step : steps) {
        fake_now = step.now;
        EXPECT_EQ(kyv_get_git_status("./f"), '?');
        EXPECT_EQ(count_calls("rev-parse"), step.root_lookups) << "at t+" << step.now - t;
    }
    // An empty root is asked again on every call, whatever the clock says.
    ScopedChdir outside(work.root());
    kyv_forget_root();
    fake_now = t;
    for (int i = 1; i <= 3; i++) {
        EXPECT_EQ(kyv_get_git_status("./f"), ' ');
        EXPECT_EQ(count_calls("rev-parse"), 3 + i);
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
    kyv_load_index(paths);
    kyv_git_after_lookup = [](int) {
        sort_mode.store((sort_mode.load() + 1) % 2);
        kyv_sort_files();
    };
    kyv_run_status_phase(KYV_TEST_THREADS);
    kyv_git_after_lookup = nullptr;

    int stored = 0;
    for (const auto& [path, letter] : kyv_letters()) {
        if (letter != ' ')
            stored++;
        EXPECT_TRUE(letter == ' ' || letter == truth[path]) << path << " got " << letter;
    }
    EXPECT_GT(stored, 0);
}

// A stop during a phase whose git never answers: the stop returns without waiting for git,
// and neither git nor anything it started is left running or unreaped.
TEST_F(GitStatusTest, AStopEndsSlowGitChildrenAndWhatTheyStarted)
{
    const std::string pids = work.path("pids.log");
    const std::string slow =
        "echo $$ >> '" + pids + "'\nexec sleep " + std::to_string(KYV_SLOW_GIT_SECONDS) + "\n";
    struct Case {
        const char* what;
        std::string script;
    };
    // Slow in the root command (git below the shell), then slow only in the status query.
    const Case cases[] = {
        {"root", slow},
        {"status", "case \"$*\" in\n*rev-parse*) echo '" + work.root() + "';;\n*) " + slow +
                       ";;\nesac\n"},
    };
    for (int i = 0; i < 200; i++)
        work.add("tree/f" + std::to_string(i), "x");
    ScopedChdir in_tree(work.path("tree"));
    indexing_status_phase_enabled.store(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(pids.c_str());
        use_git_script(c.script);
        kyv_forget_root();
        kyv_start_indexing();
        auto deadline = std::chrono::steady_clock::now() + KYV_TEST_WAIT_LIMIT;
        while (kyv_lines(pids).empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(KYV_TEST_POLL);
        ASSERT_FALSE(kyv_lines(pids).empty());

        auto start = std::chrono::steady_clock::now();
        kyv_stop_indexing();
        EXPECT_LT(std::chrono::steady_clock::now() - start, KYV_SLOW_GIT / 2);
        EXPECT_FALSE(indexing_complete.load());
        EXPECT_EQ(git_queue, nullptr);
        EXPECT_EQ(git_queue_count, 0);
        for (const std::string& line : kyv_lines(pids))
            EXPECT_FALSE(kyv_is_running(line)) << "pid " << line;
        EXPECT_TRUE(kyv_own_children().empty());
    }
}

}  // namespace
