// kyv_bench report [WORKDIR] [N]: makes its trees (about N entries, a 200k one for the
//   bookmarks-only filter, a git repository), runs every measurement as a fresh kyv_bench
//   child so each has its own clean process and peak memory, runs the peers (fdfind, fzf,
//   git) on the same inputs in the same run, and prints one Markdown table of kyv's figures,
//   the peers' figures, the ratios and the goals. Progress goes to standard error.
//   Without WORKDIR everything lives in a temporary directory that is removed at the end;
//   a given WORKDIR is kept, and its trees are reused by the next report of the same N.
#include <fcntl.h>
#include <ftw.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench.hpp"
#include "index/file_index.hpp"
#include "sys/fd.hpp"

// POSIX leaves the declaration of environ to the program that uses it.
extern char** environ;

static constexpr long KYV_REPORT_DEFAULT_ENTRIES = 1000000;
static constexpr long KYV_REPORT_BOOKMARK_ENTRIES = 200000;
static constexpr int KYV_REPORT_WALK_RUNS = 5;
// Also the number of rounds for the walk-limit, run and walk-keys measurements, so a change here
// moves those rows as well.
static constexpr int KYV_REPORT_PINNED_RUNS = 3;
static constexpr int KYV_REPORT_PINNED_CORES = 4;
static constexpr int KYV_REPORT_MANY_CORES = 8;       // from here the walk goal is the tighter one
static constexpr int KYV_REPORT_FZF_RUNS = 5;
// Also the number of runs behind fzf's memory figure and behind both measurements of typed keys.
static constexpr int KYV_REPORT_MATCH_RUNS = 3;
// Text and not a number because it goes straight into a child's argument list, like the other
// figures of this kind below.
static constexpr const char* KYV_REPORT_IDLE_SECONDS = "5";
static constexpr const char* KYV_REPORT_QUERY = "core";
// A query no path of the generated trees holds: fzf must read and keep the whole list
// before it can sort matches, and has none to keep besides.
static constexpr const char* KYV_REPORT_NO_MATCH = "qqzzqqzz";
static constexpr double KYV_REPORT_WALK_GOAL_MANY = 0.4;
static constexpr double KYV_REPORT_LIMIT_GOAL = 1.3;       // the walk against the limit prototype
static constexpr double KYV_REPORT_RUN_GOAL = 1.1;         // run complete against walk over
static constexpr double KYV_REPORT_KEYS_WALK_GOAL = 1.1;   // a walk with keys against one without
static constexpr const char* KYV_REPORT_KEY_MS = "30";     // a key every 30 ms during a walk
static constexpr int KYV_REPORT_KEY_CORES = 2;
static constexpr double KYV_REPORT_FURTHER_GOAL = 0.5;     // further letters against a whole rebuild
// fzf's answer to a query it has seen before (its result cache), measured interactively on
// the 1M tree held to 2 cores; the report cannot drive fzf's screen key by key.
static constexpr double KYV_REPORT_FZF_CACHED_MS = 4.1;
static constexpr const char* KYV_REPORT_BIG_COPIES = "3";  // the list three times: ~3M entries
static constexpr double KYV_REPORT_EVERY_KEY_GOAL_MS = 8.0;
static constexpr const char* KYV_REPORT_RESTARTS = "50";
static constexpr double KYV_REPORT_RESTART_PEAK_GOAL = 1.1;
// A difference in KiB, 20480, and not a ratio. The table writes this goal out as fixed text, so
// the two have to be changed together.
static constexpr double KYV_REPORT_SMALL_RSS_GOAL_KB = 20 * 1024.0;
static constexpr int KYV_REPORT_SCREEN_RUNS = 5;
static constexpr double KYV_REPORT_SCREEN_GOAL_MS = 20.0;
static constexpr double KYV_REPORT_WALK_GOAL_ANY = 1.0;
static constexpr double KYV_REPORT_RSS_GOAL = 1.0;
static constexpr double KYV_REPORT_SUBSTRING_GOAL_MS = 8.0;
static constexpr double KYV_REPORT_REGEX_GOAL = 10.0;
static constexpr double KYV_REPORT_BOOKMARKS_GOAL = 2.0;
static constexpr double KYV_REPORT_IDLE_GOAL_PERCENT = 1.0;
static constexpr double KYV_REPORT_LOCK_GOAL_MS = 50.0;
static constexpr double KYV_REPORT_KIB_PER_MIB = 1024.0;
static constexpr double KYV_REPORT_MS_PER_S = 1000.0;
static constexpr double KYV_REPORT_SMALL_RATIO = 0.1;   // below it a ratio gets more digits
static constexpr int KYV_REPORT_REMOVE_FDS = 64;
static constexpr size_t KYV_REPORT_READ_CHUNK = 4096;

// One finished child: how it ended, its wall time, its peak memory and its captured output.
struct ReportRun {
    // Stays false when the pipe or the spawn failed; the other fields then keep their defaults.
    // status is the raw wait status, to be read with WIFEXITED and its relatives.
    bool started = false;
    int status = -1;
    double seconds = 0;
    long max_rss_kb = 0;
    std::string output;
};

// Describes one child for kyv_report_run. The defaults give it no input and throw its output away.
// With capture set, stdout_path is not used.
struct ReportSpawn {
    std::vector<std::string> argv;
    std::string program;                 // a path to run; empty: argv[0] looked up on PATH
    std::string cwd;                     // empty: the report's own directory
    std::string stdin_path = "/dev/null";
    std::string stdout_path = "/dev/null";
    bool capture = false;                // standard output into ReportRun::output instead
    bool quiet = true;                   // standard error to /dev/null
    std::vector<std::string> env;        // NAME=value entries that replace the inherited ones
};

using ReportValues = std::map<std::string, std::string>;

// The environment with the spawn's overrides in place of inherited entries of the same name.
static std::vector<std::string> kyv_report_environment(const std::vector<std::string>& overrides)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; e++) {
        const char* eq = std::strchr(*e, '=');
        // The length includes the "=", so whole names are compared: an override "TMPDIR=/w"
        // replaces "TMPDIR=/tmp", compared over 7 characters, but leaves "TMPDIR_X=1" alone. An
        // entry without "=" is compared over its full length.
        const size_t name_len = eq ? static_cast<size_t>(eq - *e) + 1 : std::strlen(*e);
        bool replaced = false;
        for (const std::string& o : overrides)
            replaced = replaced || o.compare(0, name_len, *e, name_len) == 0;
        if (!replaced)
            env.emplace_back(*e);
    }
    env.insert(env.end(), overrides.begin(), overrides.end());
    return env;
}

// The pointers borrow the strings' own buffers, so the vector passed in must outlive the result
// and stay unchanged meanwhile. The closing null ends the list, as the exec family requires.
static std::vector<char*> kyv_report_pointers(std::vector<std::string>& strings)
{
    std::vector<char*> out;
    for (std::string& s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Starts the program directly (no shell), timed from just before the start to its reaping;
// the peak resident memory is the child's own, read from wait4.
static ReportRun kyv_report_run(const ReportSpawn& job)
{
    ReportRun run;
    int pipe_fds[2] = {-1, -1};
    // O_CLOEXEC closes both pipe ends in the child when it executes its program; only the copy
    // made on standard output by dup2 stays open there.
    if (job.capture && ::pipe2(pipe_fds, O_CLOEXEC) != 0)
        return run;
    UniqueFd read_end(pipe_fds[0]);
    UniqueFd write_end(pipe_fds[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, job.stdin_path.c_str(), O_RDONLY, 0);
    if (job.capture)
        posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, job.stdout_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (job.quiet)
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // File actions run in the order they were added. With the directory change last, relative
    // stdin and stdout paths still refer to the report's own directory.
    if (!job.cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, job.cwd.c_str());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child starts with no signal blocked, whatever mask this process has.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);

    // argv and envp need writable strings, and job is const. These copies own the text the pointer
    // lists refer to, so they have to live until the spawn call returns.
    std::vector<std::string> args = job.argv;
    std::vector<std::string> env = kyv_report_environment(job.env);
    std::vector<char*> argv = kyv_report_pointers(args);
    std::vector<char*> envp = kyv_report_pointers(env);

    pid_t pid = -1;
    const double start = kyv_bench_now();
    // A given program is run by its path while argv[0] may say something else, as for the
    // kyv_bench children. Without one, argv[0] is searched on PATH. Both calls return the error
    // number directly instead of setting errno.
    const int err = job.program.empty()
        ? posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data())
        : posix_spawn(&pid, job.program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The parent's copy of the write end must be closed before the reading starts. While it is
    // open the pipe has a writer left, and read would wait for ever instead of reporting the end.
    write_end.reset();
    if (err != 0)
        return run;
    run.started = true;
    // The output is drained before the wait. A child that fills the pipe blocks until someone
    // reads, so waiting first could leave both sides stuck.
    if (job.capture) {
        char buf[KYV_REPORT_READ_CHUNK];
        for (;;) {
            const ssize_t n = ::read(read_end.get(), buf, sizeof buf);
            if (n > 0)
                run.output.append(buf, static_cast<size_t>(n));
            else if (n == 0 || errno != EINTR)
                break;
        }
    }
    struct rusage usage {};
    // Waits for exactly this child, so usage holds its figures and not a sum over earlier
    // children. An interrupted wait is repeated.
    while (::wait4(pid, &run.status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.seconds = kyv_bench_now() - start;
    run.max_rss_kb = usage.ru_maxrss;
    return run;
}

// Returns -1 for a value the child did not print. The formatting helpers turn a negative figure
// into a dash and the goal checks treat it as unknown.
static double kyv_report_number(const ReportValues& values, const char* key)
{
    auto it = values.find(key);
    return it == values.end() ? -1.0 : std::strtod(it->second.c_str(), nullptr);
}

// Takes a copy because it sorts. An even count averages the two middle values: 1, 2, 4 and 9 give
// 3. An empty list gives -1, the mark for a figure that could not be measured.
static double kyv_report_median(std::vector<double> v)
{
    if (v.empty())
        return -1.0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// True only for a normal exit with status 0; a child that never started or was ended by a signal
// does not count.
static bool kyv_report_ok(const ReportRun& run)
{
    return run.started && WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0;
}

// The path of this very program, so each measurement runs in a fresh copy of it.
static std::string kyv_report_self()
{
    char buf[KYV_PATH_MAX];
    // readlink adds no terminator, so the string is built from the returned length.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string("/proc/self/exe");
}

// What the steps of one report share. failed is set by any kyv_bench child that goes wrong and is
// not cleared again: it stops the making of trees and turns the exit status to 1. Failing peers do
// not set it.
struct Report {
    std::string self;
    std::string work;
    bool failed = false;
};

// Runs `kyv_bench ARGS...` as a child with TMPDIR in the work directory; its values.
static ReportValues kyv_report_bench(Report& report, const std::vector<std::string>& args,
                                     ReportRun* run_out = nullptr)
{
    ReportSpawn job;
    job.program = report.self;
    job.argv = {"kyv_bench"};
    job.argv.insert(job.argv.end(), args.begin(), args.end());
    job.capture = true;
    // The child's error messages go through to the user, unlike those of the peers, which are
    // dropped by default.
    job.quiet = false;
    job.env = {"TMPDIR=" + report.work};
    ReportRun run = kyv_report_run(job);
    if (!kyv_report_ok(run)) {
        std::fprintf(stderr, "report: kyv_bench %s failed\n", args.empty() ? "" : args[0].c_str());
        report.failed = true;
    }
    // For callers that need the wall time or the exit status besides the printed values. It is
    // filled in after a failure too, so they have to check it with kyv_report_ok.
    if (run_out)
        *run_out = run;
    return kyv_bench_values(run.output);
}

// A file that cannot be opened reads as empty text, which callers take as "not there". Reading in
// chunks up to the end also suits files under /proc, whose reported size is 0.
static std::string kyv_report_read_file(const std::string& path)
{
    std::string text;
    UniqueFile f(std::fopen(path.c_str(), "re"));
    if (!f)
        return text;
    char buf[KYV_REPORT_READ_CHUNK];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0)
        text.append(buf, n);
    return text;
}

static bool kyv_report_write_file(const std::string& path, const std::string& text)
{
    UniqueFile f(std::fopen(path.c_str(), "we"));
    return f && std::fputs(text.c_str(), f.get()) >= 0;
}

// Makes tree (about n entries) unless the marker beside it says it already holds them.
static bool kyv_report_make_tree(Report& report, const std::string& tree, long n)
{
    // The marker lies beside the tree and not in it, so it does not add an entry to what is
    // measured. It holds the requested count: a tree made for 1000000 is made again when another N
    // is asked for.
    const std::string marker = tree + ".made";
    if (kyv_report_read_file(marker) == std::to_string(n) + "\n")
        return true;
    std::fprintf(stderr, "report: making %s (%ld entries)\n", tree.c_str(), n);
    kyv_report_bench(report, {"mktree", tree, std::to_string(n)});
    // The marker is written last and only after success, so a tree whose making was cut short is
    // not taken as complete by the next report.
    return !report.failed && kyv_report_write_file(marker, std::to_string(n) + "\n");
}

// Lists tree with fdfind into list, one "./" path a line, a directory with its trailing "/".
// The lines are copied one at a time so this process stays small: a spawned child's peak
// memory as the kernel reports it never reads below its parent's.
static long kyv_report_make_list(const std::string& tree, const std::string& list)
{
    const std::string raw = list + ".raw";
    ReportSpawn job;
    // The flags include hidden and ignored entries, and the pattern "." matches every name, so the
    // list covers the whole tree.
    job.argv = {"fdfind", "-u", "-H", "."};
    job.cwd = tree;
    job.stdout_path = raw;
    // -1 tells the caller that no list could be made; a count of 0 is possible for a tree with no
    // entries.
    if (!kyv_report_ok(kyv_report_run(job)))
        return -1;
    UniqueFile in(std::fopen(raw.c_str(), "re"));
    UniqueFile out(std::fopen(list.c_str(), "we"));
    if (!in || !out)
        return -1;
    long lines = 0;
    // Room for a longest path, its newline and the terminator.
    char line[KYV_PATH_MAX + 2];
    while (std::fgets(line, sizeof line, in.get())) {
        if (line[0] == '\n')
            continue;
        // Gives each line the form kyv_bench_read_list accepts, whether or not fdfind printed the
        // prefix: "src/a" becomes "./src/a", and "./src/a" stays as it is.
        if (std::strncmp(line, "./", 2) != 0)
            std::fputs("./", out.get());
        std::fputs(line, out.get());
        lines++;
    }
    ::unlink(raw.c_str());
    return lines;
}

// Callback for nftw. With FTW_DEPTH a directory comes after its contents and is empty by the time
// it is removed.
static int kyv_report_remove_entry(const char* path, const struct stat*, int, struct FTW*)
{
    return ::remove(path);
}

// Runs f with this process (and so its children) held to the last count allowed cores.
static bool kyv_report_pinned(int count, const std::function<void()>& f)
{
    // Keeps the present set of cores for two uses: the choice below is made from it, so a limit
    // set from outside still holds, and it is put back after f.
    cpu_set_t all;
    CPU_ZERO(&all);
    if (::sched_getaffinity(0, sizeof all, &all) != 0)
        return false;
    cpu_set_t some;
    CPU_ZERO(&some);
    // The last ones: a suite held to the first two cores (taskset -c 0,1) would share them.
    for (int cpu = CPU_SETSIZE - 1, taken = 0; cpu >= 0 && taken < count; cpu--)
        if (CPU_ISSET(cpu, &all)) {
            // With cores 0 to 7 allowed and a count of 4 this picks 7, 6, 5 and 4. When fewer than
            // count are allowed, all of them are taken.
            CPU_SET(cpu, &some);
            taken++;
        }
    // A false result here or above means that f has not run, so the vectors it would have filled
    // stay empty.
    if (::sched_setaffinity(0, sizeof some, &some) != 0)
        return false;
    // The narrower set has to be in force before f starts its children, because a child inherits
    // the affinity of the process that spawns it.
    f();
    ::sched_setaffinity(0, sizeof all, &all);
    return true;
}

// Counts the cores this process may use and not those the machine has, since the children inherit
// that limit. The count of online processors is only the fallback.
static int kyv_report_core_count()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        return CPU_COUNT(&set);
    return static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN));
}

static std::string kyv_report_cpu_model()
{
    // Takes the entry of the first processor listed. Without a "model name" key the answer is
    // "unknown".
    const std::string info = kyv_report_read_file("/proc/cpuinfo");
    const size_t key = info.find("model name");
    if (key == std::string::npos)
        return "unknown";
    size_t start = info.find(':', key);
    if (start == std::string::npos)
        return "unknown";
    start = info.find_first_not_of(" \t", start + 1);
    const size_t end = info.find('\n', start);
    return info.substr(start, end - start);
}

static std::string kyv_report_load_average()
{
    std::string load = kyv_report_read_file("/proc/loadavg");
    // Finds the third space, which ends the three averages: "0.52 0.40 0.31 1/345 6789" gives
    // "0.52 0.40 0.31". For empty text each search yields npos, whose + 1 wraps to 0, and the
    // result is empty.
    const size_t cut = load.find(' ', load.find(' ', load.find(' ') + 1) + 1);
    return load.substr(0, cut);
}

// The first line a program prints for ARGS, or "missing" when it does not start.
static std::string kyv_report_version(const std::vector<std::string>& argv)
{
    ReportSpawn job;
    job.argv = argv;
    job.capture = true;
    ReportRun run = kyv_report_run(job);
    if (!kyv_report_ok(run))
        return "missing";
    // Without a newline the search gives npos and the whole output is kept.
    return run.output.substr(0, run.output.find('\n'));
}

// format must hold exactly one conversion for a double. The result is cut at 63 bytes.
static std::string kyv_report_format(const char* format, double value)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

// 999069 as "999,069".
static std::string kyv_report_count(long n)
{
    // A negative count stands for a figure that could not be measured.
    if (n < 0)
        return "—";
    const std::string digits = std::to_string(n);
    std::string out;
    for (size_t i = 0; i < digits.size(); i++) {
        // A comma goes in where the digits still to come are a multiple of three: in "1000000"
        // before index 1, with six left, and before index 4, with three left, giving "1,000,000".
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

// One line of the table with its cells already formatted. The field order is the column order, and
// the rows are built by position, so a new field has to be added to each push_back and to the
// printed header.
struct ReportRow {
    std::string what;
    std::string kyv;
    std::string peer;
    std::string ratio;
    std::string goal;
    std::string met;
};

// A goal whose figures are missing shows a dash and not a miss. Callers work out known from the
// same figures that go into met.
static std::string kyv_report_met(bool known, bool met)
{
    return known ? (met ? "yes" : "**no**") : "—";
}

// A missing figure or a divisor of 0 gives a dash. Small ratios keep four decimals, so 3 against
// 400 reads 0.0075× and not 0.01×.
static std::string kyv_report_ratio(double a, double b)
{
    if (a < 0 || b <= 0)
        return "—";
    return kyv_report_format(a / b < KYV_REPORT_SMALL_RATIO ? "%.4f×" : "%.2f×", a / b);
}

static std::string kyv_report_seconds(double s)
{
    return s >= 0 ? kyv_report_format("%.3f s", s) : "—";
}

static std::string kyv_report_ms(double ms)
{
    return ms >= 0 ? kyv_report_format("%.2f ms", ms) : "—";
}

// Takes KiB, the unit of ru_maxrss on Linux and of the figures in /proc/self/status.
static std::string kyv_report_mib(double kb)
{
    return kb >= 0 ? kyv_report_format("%.1f MiB", kb / KYV_REPORT_KIB_PER_MIB) : "—";
}

// Median wall time and peak memory of repeated runs of one peer; -1 when it never ran.
struct PeerFigures {
    double seconds = -1;
    double max_rss_kb = -1;
};

// Runs that did not start or failed are left out, so the medians cover the good ones only.
// any_status accepts every exit status, which is needed for fzf when its filter matches nothing,
// as it then exits with 1.
static PeerFigures kyv_report_peer(const ReportSpawn& job, int runs, bool any_status)
{
    std::vector<double> seconds, rss;
    for (int r = 0; r < runs; r++) {
        ReportRun run = kyv_report_run(job);
        if (!run.started || (!any_status && !kyv_report_ok(run)))
            continue;
        seconds.push_back(run.seconds);
        rss.push_back(static_cast<double>(run.max_rss_kb));
    }
    PeerFigures figures;
    if (!seconds.empty()) {
        figures.seconds = kyv_report_median(seconds);
        figures.max_rss_kb = kyv_report_median(rss);
    }
    return figures;
}

// Works in three stages: make the trees and lists, collect the samples of each measurement in
// vectors, then compute medians and print the table. Without trees or lists it stops early. After
// that a failing child does not end the report, because the other rows can still be filled. The
// order matters, since later measurements use the lists and the walker count from earlier ones.
static int kyv_bench_report(const std::vector<std::string>& args)
{
    if (args.size() > 2) {
        std::fprintf(stderr, "usage: kyv_bench report [WORKDIR] [N]\n");
        return 2;
    }
    // N is read only when both arguments are given. Text without leading digits becomes 0 and is
    // refused below.
    const long n = args.size() == 2 ? std::strtol(args[1].c_str(), nullptr, 10)
                                    : KYV_REPORT_DEFAULT_ENTRIES;
    if (n <= 0) {
        std::fprintf(stderr, "kyv_bench report: N must be a positive number\n");
        return 2;
    }
    Report report;
    report.self = kyv_report_self();
    // An empty WORKDIR also selects a temporary directory, which lets N be given without keeping
    // the trees.
    const bool temporary = args.empty() || args[0].empty();
    if (temporary) {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/kyv-report-XXXXXX";
        // mkdtemp replaces the X letters inside pattern, which then holds the real name.
        if (!::mkdtemp(pattern.data())) {
            std::perror("kyv_bench report");
            return 1;
        }
        report.work = pattern;
    } else {
        ::mkdir(args[0].c_str(), 0755);
        // The work directory has to be absolute, because fdfind and several sub-commands run in a
        // different current directory from this process.
        char real[KYV_PATH_MAX];
        if (!::realpath(args[0].c_str(), real)) {
            std::perror(args[0].c_str());
            return 1;
        }
        report.work = real;
    }
    const int cores = kyv_report_core_count();
    // Taken before any work starts, as the report's own children would soon raise it.
    const std::string load_start = kyv_report_load_average();
    const double report_start = kyv_bench_now();
    const std::string fd_version = kyv_report_version({"fdfind", "--version"});
    const std::string fzf_version = kyv_report_version({"fzf", "--version"});
    const std::string git_version = kyv_report_version({"git", "--version"});

    // The trees and their path lists.
    const std::string tree = report.work + "/tree";
    const std::string list = report.work + "/list.txt";
    // The small tree is never larger than the main one: with N 50000 both hold about 50000
    // entries.
    const long small_n = std::min(n, KYV_REPORT_BOOKMARK_ENTRIES);
    const std::string small_tree = report.work + "/tree-small";
    const std::string small_list = report.work + "/list-small.txt";
    if (!kyv_report_make_tree(report, tree, n) || !kyv_report_make_tree(report, small_tree, small_n))
        return 1;
    // The lists are written anew in each report, also when the trees are reused, so they describe
    // what is on disk now.
    const long list_lines = kyv_report_make_list(tree, list);
    const long small_lines = kyv_report_make_list(small_tree, small_list);
    if (list_lines <= 0 || small_lines <= 0) {
        std::fprintf(stderr, "kyv_bench report: fdfind could not list the trees\n");
        return 1;
    }

    ReportSpawn fd_spec;
    fd_spec.argv = {"fdfind", "-u", "-H", "."};
    fd_spec.cwd = tree;

    // The walk, kyv and fdfind taking turns so both see the same load; one warm-up each.
    std::fprintf(stderr, "report: walk\n");
    // The results of this first pair are dropped. It brings the tree into the kernel's caches, so
    // that the first counted run does not pay for the disk.
    kyv_report_bench(report, {"walk", tree});
    kyv_report_run(fd_spec);
    std::vector<double> walk_s, walk_rss, walk_lock, fd_s;
    double walk_entries = -1;
    // Falls back to 1 when no walk succeeds, so the walk-limit runs further down still get a
    // usable thread count.
    double walk_walkers = 1;
    for (int r = 0; r < KYV_REPORT_WALK_RUNS; r++) {
        ReportRun run;
        ReportValues v = kyv_report_bench(report, {"walk", tree}, &run);
        if (kyv_report_ok(run)) {
            // The wall time of the whole process and not the seconds the child prints, because
            // fdfind can only be timed from outside. Both sides therefore include start-up and
            // exit.
            walk_s.push_back(run.seconds);
            walk_rss.push_back(kyv_report_number(v, "peak_rss_kb"));
            walk_lock.push_back(kyv_report_number(v, "max_lock_ms"));
            // The entry and walker counts are those of the last good run; they label the rows and
            // are not averaged.
            walk_entries = kyv_report_number(v, "entries");
            walk_walkers = kyv_report_number(v, "walkers");
        }
        ReportRun fd_run = kyv_report_run(fd_spec);
        if (kyv_report_ok(fd_run))
            fd_s.push_back(fd_run.seconds);
    }

    // The same on a few cores only: kyv with the walkers such a machine gets.
    std::vector<double> pinned_s, pinned_fd_s;
    // Skipped when the machine has no more than 4 usable cores, since the walk above was then no
    // wider than this one. pinned is also false when the affinity could not be set, and either way
    // the row is left out of the table.
    const bool pinned = cores > KYV_REPORT_PINNED_CORES &&
        kyv_report_pinned(KYV_REPORT_PINNED_CORES, [&] {
            std::fprintf(stderr, "report: walk on %d cores\n", KYV_REPORT_PINNED_CORES);
            for (int r = 0; r < KYV_REPORT_PINNED_RUNS; r++) {
                ReportRun run;
                kyv_report_bench(report, {"walk", tree, std::to_string(KYV_REPORT_PINNED_CORES)}, &run);
                if (kyv_report_ok(run))
                    pinned_s.push_back(run.seconds);
                ReportRun fd_run = kyv_report_run(fd_spec);
                if (kyv_report_ok(fd_run))
                    pinned_fd_s.push_back(fd_run.seconds);
            }
        });

    // fzf holding the whole list: a sorting filter keeps every line read before it matches.
    std::fprintf(stderr, "report: fzf\n");
    ReportSpawn fzf_hold;
    fzf_hold.argv = {"fzf", std::string("--filter=") + KYV_REPORT_NO_MATCH, "--exact"};
    fzf_hold.stdin_path = list;
    // The query matches nothing, which fzf reports with exit status 1, so any status is accepted
    // here.
    const PeerFigures fzf_memory = kyv_report_peer(fzf_hold, KYV_REPORT_MATCH_RUNS, true);
    ReportSpawn fzf_filter;
    fzf_filter.argv = {"fzf", std::string("--filter=") + KYV_REPORT_QUERY, "--exact", "--no-sort"};
    fzf_filter.stdin_path = list;
    // This query is expected to find matches, so a non-zero exit is a failed run and is not
    // counted.
    const PeerFigures fzf_time = kyv_report_peer(fzf_filter, KYV_REPORT_FZF_RUNS, false);

    // The match-list rebuilds.
    std::fprintf(stderr, "report: match\n");
    std::vector<double> sub_ms, sub_load, regex_ms, marks_ms, plain_ms;
    double sub_matches = -1, regex_matches = -1, marks_entries = -1;
    for (int r = 0; r < KYV_REPORT_MATCH_RUNS; r++) {
        ReportValues v = kyv_report_bench(report, {"match", list, KYV_REPORT_QUERY});
        sub_ms.push_back(kyv_report_number(v, "ms_per_rebuild"));
        sub_load.push_back(kyv_report_number(v, "load_ms"));
        sub_matches = kyv_report_number(v, "matches");
        ReportValues rv = kyv_report_bench(report, {"match", list, KYV_REPORT_QUERY, "regex"});
        regex_ms.push_back(kyv_report_number(rv, "ms_per_rebuild"));
        regex_matches = kyv_report_number(rv, "matches");
        // This mode creates each listed path on disk again on every run, below TMPDIR, which is
        // the work directory. That is why it gets the small list.
        ReportValues bv = kyv_report_bench(report, {"match", small_list, KYV_REPORT_QUERY, "bookmarks"});
        marks_ms.push_back(kyv_report_number(bv, "ms_per_rebuild"));
        plain_ms.push_back(kyv_report_number(bv, "plain_ms_per_rebuild"));
        marks_entries = kyv_report_number(bv, "entries");
    }

    // The least a walk costs with kyv's walker count, in turns with the walk; a whole run
    // with its status phase outside any repository; the walk while keys are typed.
    std::fprintf(stderr, "report: walk limit, run complete, keys during the walk\n");
    // The walker count was read as a double; the cast drops the decimals so that the argument and
    // the row's label read as a whole number.
    const std::string walkers = std::to_string(static_cast<int>(walk_walkers));
    std::vector<double> limit_s, run_s, keyed_s, plain_walk_s;
    for (int r = 0; r < KYV_REPORT_PINNED_RUNS; r++) {
        ReportValues lv = kyv_report_bench(report, {"walk-limit", tree, walkers});
        limit_s.push_back(kyv_report_number(lv, "seconds"));
        // The walk's own time, from its start to its end, as the prototype times itself (the
        // rows of whole processes above include start-up and exit).
        ReportValues wv = kyv_report_bench(report, {"walk", tree});
        plain_walk_s.push_back(kyv_report_number(wv, "seconds"));
        // Taken in the same round as the plain walk above, so both sides of the ratio saw a
        // similar machine load. The next measurement, with typed keys, is paired the same way.
        ReportValues rv = kyv_report_bench(report, {"run", tree});
        run_s.push_back(kyv_report_number(rv, "seconds"));
        ReportValues kv = kyv_report_bench(report, {"walk-keys", tree, KYV_REPORT_KEY_MS});
        keyed_s.push_back(kyv_report_number(kv, "seconds"));
    }

    // Keys typed one letter at a time: at 1M held to two cores beside fzf held the same
    // way, and at about 3M on every core.
    std::fprintf(stderr, "report: keys\n");
    std::vector<double> further_ms, whole_ms, fzf_pinned_s, every_ms;
    // The result is not looked at: when the cores cannot be set nothing is measured, the three
    // vectors stay empty, and the rows show dashes.
    kyv_report_pinned(KYV_REPORT_KEY_CORES, [&] {
        for (int r = 0; r < KYV_REPORT_MATCH_RUNS; r++) {
            ReportValues v = kyv_report_bench(report, {"keys", list, KYV_REPORT_QUERY});
            further_ms.push_back(kyv_report_number(v, "further_ms"));
            whole_ms.push_back(kyv_report_number(v, "whole_ms"));
            // Started inside the pinned function, so fzf inherits the same two cores as the
            // kyv_bench child before it.
            ReportRun fzf_run = kyv_report_run(fzf_filter);
            if (kyv_report_ok(fzf_run))
                fzf_pinned_s.push_back(fzf_run.seconds);
        }
    });
    double big_entries = -1;
    for (int r = 0; r < KYV_REPORT_MATCH_RUNS; r++) {
        ReportValues v = kyv_report_bench(report, {"keys", list, KYV_REPORT_QUERY, KYV_REPORT_BIG_COPIES});
        // The child takes the median time of each letter and prints the largest of these, so one
        // slow typing does not decide the figure.
        every_ms.push_back(kyv_report_number(v, "slowest_ms"));
        big_entries = kyv_report_number(v, "entries");
    }

    // Memory across restarts, and back in the small tree against a fresh start there.
    std::fprintf(stderr, "report: %s restarts\n", KYV_REPORT_RESTARTS);
    // Fifty runs over the large tree, then one in the small tree within the same process, which
    // shows how much memory remains after the large index is gone.
    ReportValues restarts = kyv_report_bench(report, {"restarts", tree, KYV_REPORT_RESTARTS, small_tree});
    // The baseline goes the same way with a single cycle and the small tree on both sides, so it
    // too includes one restart before its memory is read.
    ReportValues fresh_small = kyv_report_bench(report, {"restarts", small_tree, "1", small_tree});

    // The first screen: kyv against fdfind piped into fzf, both in the small tree.
    std::fprintf(stderr, "report: first screen\n");
    // kyv is expected in the directory of this program: "/opt/b/kyv_bench" gives "/opt/b/kyv".
    // Without a slash rfind gives npos, the + 1 wraps to 0, and the bare name "kyv" is left to the
    // PATH search.
    const std::string kyv_path = report.self.substr(0, report.self.rfind('/') + 1) + "kyv";
    std::vector<double> screen_ms, fzf_screen_ms;
    for (int r = 0; r < KYV_REPORT_SCREEN_RUNS; r++) {
        ReportValues kv = kyv_report_bench(report, {"first-screen", small_tree, "Search:", kyv_path});
        // A marker that never shows is printed as -1 second, which becomes -1000 here: still
        // negative, so a median of such values is shown as a dash.
        screen_ms.push_back(kyv_report_number(kv, "seconds") * KYV_REPORT_MS_PER_S);
        // The pipe between the two programs needs a shell, because first-screen starts its program
        // directly. The marker is the horizontal line-drawing character, a sign that fzf has begun
        // to draw.
        ReportValues fv = kyv_report_bench(
            report, {"first-screen", small_tree, "\u2500", "sh", "-c", "fdfind | fzf"});
        fzf_screen_ms.push_back(kyv_report_number(fv, "seconds") * KYV_REPORT_MS_PER_S);
    }

    std::fprintf(stderr, "report: idle\n");
    ReportValues idle = kyv_report_bench(report, {"idle", list, KYV_REPORT_IDLE_SECONDS});

    // Has to run before the clean-up below, because these rows make their repositories in the work
    // directory.
    const std::vector<BenchRow> status_rows = kyv_status_report_rows(report.self, report.work);

    // By now each figure is held in memory, so the trees can go before the table is printed.
    // FTW_PHYS keeps the removal from following symbolic links out of the directory.
    if (temporary) {
        std::fprintf(stderr, "report: removing %s\n", report.work.c_str());
        ::nftw(report.work.c_str(), kyv_report_remove_entry, KYV_REPORT_REMOVE_FDS, FTW_DEPTH | FTW_PHYS);
    }

    // The table.
    const double kyv_walk = kyv_report_median(walk_s);
    const double fd_walk = kyv_report_median(fd_s);
    // From 8 cores on the walk may take 0.4 of fdfind's time; with fewer it only has to be no
    // slower.
    const bool many = cores >= KYV_REPORT_MANY_CORES;
    const double walk_goal = many ? KYV_REPORT_WALK_GOAL_MANY : KYV_REPORT_WALK_GOAL_ANY;
    const double rss = kyv_report_median(walk_rss);
    const double lock = kyv_report_median(walk_lock);
    const double sub = kyv_report_median(sub_ms);
    const double load = kyv_report_median(sub_load);
    const double regex = kyv_report_median(regex_ms);
    const double marks = kyv_report_median(marks_ms);
    const double plain = kyv_report_median(plain_ms);
    const double idle_cpu = kyv_report_number(idle, "cpu_percent");
    const std::string entries = kyv_report_count(static_cast<long>(walk_entries));
    const std::string paths = kyv_report_count(list_lines);
    const std::string quoted = std::string("\"") + KYV_REPORT_QUERY + "\"";
    // True when a is at most goal times b: 1.2 s against 4 s is 0.3 and meets 0.4. Missing figures
    // give false, and the tests for known beside each call turn that into a dash.
    const auto within = [](double a, double b, double goal) { return a >= 0 && b > 0 && a / b <= goal; };

    // The rows are printed in the order in which they are added here.
    std::vector<ReportRow> rows;
    rows.push_back({"Walk of a " + entries + "-entry tree, stat and sort included (" +
                        std::to_string(cores) + " cores)",
                    kyv_report_seconds(kyv_walk), "`fdfind -u -H .` " + kyv_report_seconds(fd_walk),
                    kyv_report_ratio(kyv_walk, fd_walk),
                    kyv_report_format("≤ %.1f×", walk_goal),
                    kyv_report_met(kyv_walk >= 0 && fd_walk > 0, within(kyv_walk, fd_walk, walk_goal))});
    if (pinned) {
        const double k = kyv_report_median(pinned_s);
        const double f = kyv_report_median(pinned_fd_s);
        rows.push_back({"The same walk held to " + std::to_string(KYV_REPORT_PINNED_CORES) + " cores",
                        kyv_report_seconds(k), "`fdfind -u -H .` " + kyv_report_seconds(f),
                        kyv_report_ratio(k, f), kyv_report_format("≤ %.1f×", KYV_REPORT_WALK_GOAL_ANY),
                        kyv_report_met(k >= 0 && f > 0, within(k, f, KYV_REPORT_WALK_GOAL_ANY))});
    }
    // An absolute limit with no peer to set it against, hence the dashes for peer and ratio.
    rows.push_back({"Longest hold of the index lock during the walk", kyv_report_ms(lock), "—", "—",
                    kyv_report_format("≤ %.0f ms", KYV_REPORT_LOCK_GOAL_MS),
                    kyv_report_met(lock >= 0, lock <= KYV_REPORT_LOCK_GOAL_MS)});
    // kyv's side is the peak the child reports about itself, fzf's is the one the kernel gives at
    // its reaping; both are in KiB.
    rows.push_back({"Peak memory holding the " + entries + "-entry index", kyv_report_mib(rss),
                    "fzf holding the " + paths + " paths " + kyv_report_mib(fzf_memory.max_rss_kb),
                    kyv_report_ratio(rss, fzf_memory.max_rss_kb),
                    kyv_report_format("≤ %.1f×", KYV_REPORT_RSS_GOAL),
                    kyv_report_met(rss >= 0 && fzf_memory.max_rss_kb > 0,
                                   within(rss, fzf_memory.max_rss_kb, KYV_REPORT_RSS_GOAL))});
    // The goal tests kyv's milliseconds alone. The ratio is for information: fzf's time covers its
    // start and the reading of the list, while kyv's covers just the rebuild of an index already
    // loaded.
    rows.push_back({"Substring rebuild of " + quoted + " over " + paths + " paths (" +
                        kyv_report_count(static_cast<long>(sub_matches)) + " matches)",
                    kyv_report_ms(sub),
                    "`fzf --filter=" + std::string(KYV_REPORT_QUERY) + " --exact --no-sort` " +
                        kyv_report_seconds(fzf_time.seconds),
                    kyv_report_ratio(sub, fzf_time.seconds * KYV_REPORT_MS_PER_S),
                    kyv_report_format("≤ %.0f ms", KYV_REPORT_SUBSTRING_GOAL_MS),
                    kyv_report_met(sub >= 0, sub <= KYV_REPORT_SUBSTRING_GOAL_MS)});
    // Adding the load time makes the two sides comparable, since fzf has to read its input as
    // well. The row has no goal. Two missing figures add up to -2, which still shows as a dash.
    rows.push_back({"Reading the list into the index, then one rebuild", kyv_report_ms(load + sub),
                    "the same fzf run, its input read included " +
                        kyv_report_seconds(fzf_time.seconds),
                    kyv_report_ratio(load + sub, fzf_time.seconds * KYV_REPORT_MS_PER_S), "—", "—"});
    // The peer here is kyv itself: the regex search may cost up to ten times the substring search
    // over the same list.
    rows.push_back({"Regex rebuild of " + quoted + " over " + paths + " paths (" +
                        kyv_report_count(static_cast<long>(regex_matches)) + " matches)",
                    kyv_report_ms(regex), "kyv's substring rebuild " + kyv_report_ms(sub),
                    kyv_report_ratio(regex, sub), kyv_report_format("≤ %.0f×", KYV_REPORT_REGEX_GOAL),
                    kyv_report_met(regex >= 0 && sub > 0, within(regex, sub, KYV_REPORT_REGEX_GOAL))});
    rows.push_back({"Bookmarks-only rebuild of " + quoted + " over " +
                        kyv_report_count(static_cast<long>(marks_entries)) + " paths on disk",
                    kyv_report_ms(marks), "kyv's plain rebuild " + kyv_report_ms(plain),
                    kyv_report_ratio(marks, plain),
                    kyv_report_format("≤ %.0f×", KYV_REPORT_BOOKMARKS_GOAL),
                    kyv_report_met(marks >= 0 && plain > 0, within(marks, plain, KYV_REPORT_BOOKMARKS_GOAL))});
    // The doubled percent signs print one each, as the text goes through snprintf. This goal is
    // strict: exactly 1 percent does not meet it.
    rows.push_back({"Idle passes holding " + paths + " paths (one every 100 ms)",
                    idle_cpu >= 0 ? kyv_report_format("%.3f %% of a core", idle_cpu) : "—", "—", "—",
                    kyv_report_format("< %.0f %%", KYV_REPORT_IDLE_GOAL_PERCENT),
                    kyv_report_met(idle_cpu >= 0, idle_cpu < KYV_REPORT_IDLE_GOAL_PERCENT)});
    {
        const double limit = kyv_report_median(limit_s);
        // The time the walk measures itself, without process start and exit. It serves three rows:
        // as kyv's own figure against walk-limit, and as the yardstick for the complete run and
        // for the walk with keys.
        const double plain_walk = kyv_report_median(plain_walk_s);
        const double run = kyv_report_median(run_s);
        const double keyed = kyv_report_median(keyed_s);
        rows.push_back({"The walk against the least a walk costs (every entry fstatat'ed, nothing "
                            "kept), " + walkers + " threads each",
                        kyv_report_seconds(plain_walk), "walk-limit " + kyv_report_seconds(limit),
                        kyv_report_ratio(plain_walk, limit),
                        kyv_report_format("≤ %.1f×", KYV_REPORT_LIMIT_GOAL),
                        kyv_report_met(plain_walk >= 0 && limit > 0,
                                       within(plain_walk, limit, KYV_REPORT_LIMIT_GOAL))});
        rows.push_back({"Run complete (status phase on) outside any repository, " + entries +
                            " entries",
                        kyv_report_seconds(run), "walk over (phase off) " + kyv_report_seconds(plain_walk),
                        kyv_report_ratio(run, plain_walk),
                        kyv_report_format("≤ %.1f×", KYV_REPORT_RUN_GOAL),
                        kyv_report_met(run >= 0 && plain_walk > 0,
                                       within(run, plain_walk, KYV_REPORT_RUN_GOAL))});
        rows.push_back({"The walk while a key is typed every " + std::string(KYV_REPORT_KEY_MS) +
                            " ms",
                        kyv_report_seconds(keyed), "no keys " + kyv_report_seconds(plain_walk),
                        kyv_report_ratio(keyed, plain_walk),
                        kyv_report_format("≤ %.1f×", KYV_REPORT_KEYS_WALK_GOAL),
                        kyv_report_met(keyed >= 0 && plain_walk > 0,
                                       within(keyed, plain_walk, KYV_REPORT_KEYS_WALK_GOAL))});
        const double further = kyv_report_median(further_ms);
        const double whole = kyv_report_median(whole_ms);
        const double fzf_pinned = kyv_report_median(fzf_pinned_s);
        const std::string held = " held to " + std::to_string(KYV_REPORT_KEY_CORES) + " cores";
        rows.push_back({"Further letters of " + quoted + " over " + paths + " paths" + held,
                        kyv_report_ms(further), "a whole rebuild of the same queries " + kyv_report_ms(whole),
                        kyv_report_ratio(further, whole),
                        kyv_report_format("≤ %.1f×", KYV_REPORT_FURTHER_GOAL),
                        kyv_report_met(further >= 0 && whole > 0,
                                       within(further, whole, KYV_REPORT_FURTHER_GOAL))});
        // Ratio and goal use the fixed cached figure. The measured fzf time stands in the peer
        // cell for comparison only, being a whole process and not a single key.
        rows.push_back({"The same further letters against fzf" + held,
                        kyv_report_ms(further),
                        "`fzf --filter=" + std::string(KYV_REPORT_QUERY) + " --exact --no-sort` " +
                            kyv_report_seconds(fzf_pinned) + " whole; from its cache " +
                            kyv_report_ms(KYV_REPORT_FZF_CACHED_MS) + " (interactive, fixed)",
                        kyv_report_ratio(further, KYV_REPORT_FZF_CACHED_MS),
                        kyv_report_format("≤ %.1f ms", KYV_REPORT_FZF_CACHED_MS),
                        kyv_report_met(further >= 0, further <= KYV_REPORT_FZF_CACHED_MS)});
        const double every = kyv_report_median(every_ms);
        // The ratio is taken against a 16 ms frame while the goal is half of that: 4 ms shows as
        // 0.25× and meets it, 10 ms shows as 0.62× and does not.
        rows.push_back({"Every letter of " + quoted + " over " +
                            kyv_report_count(static_cast<long>(big_entries)) + " entries (slowest), " +
                            std::to_string(cores) + " cores",
                        kyv_report_ms(every), "the 16 ms frame", kyv_report_ratio(every, 16.0),
                        kyv_report_format("< %.0f ms", KYV_REPORT_EVERY_KEY_GOAL_MS),
                        kyv_report_met(every >= 0, every < KYV_REPORT_EVERY_KEY_GOAL_MS)});
        // These come from a single child, not from medians. The peak is a high-water mark that
        // cannot fall during a process, so its ratio to the first run starts at 1 and the goal
        // allows a tenth more: 300 MiB may grow to 330.
        const double first_peak = kyv_report_number(restarts, "first_peak_kb");
        const double peak = kyv_report_number(restarts, "peak_kb");
        const double small_rss = kyv_report_number(restarts, "small_rss_kb");
        const double fresh_rss = kyv_report_number(fresh_small, "small_rss_kb");
        rows.push_back({"Peak memory over " + std::string(KYV_REPORT_RESTARTS) +
                            " restarts of the " + entries + "-entry run",
                        kyv_report_mib(peak), "the first run " + kyv_report_mib(first_peak),
                        kyv_report_ratio(peak, first_peak),
                        kyv_report_format("≤ %.1f×", KYV_REPORT_RESTART_PEAK_GOAL),
                        kyv_report_met(peak >= 0 && first_peak > 0,
                                       within(peak, first_peak, KYV_REPORT_RESTART_PEAK_GOAL))});
        // The goal is on the difference and not on the ratio shown. Ending below the fresh start
        // gives a negative difference and meets it.
        rows.push_back({"Then resident in the " + kyv_report_count(small_lines) + "-entry tree",
                        kyv_report_mib(small_rss), "a fresh start there " + kyv_report_mib(fresh_rss),
                        kyv_report_ratio(small_rss, fresh_rss), "≤ +20 MiB",
                        kyv_report_met(small_rss >= 0 && fresh_rss >= 0,
                                       small_rss - fresh_rss <= KYV_REPORT_SMALL_RSS_GOAL_KB)});
        const double screen = kyv_report_median(screen_ms);
        const double fzf_screen = kyv_report_median(fzf_screen_ms);
        // The goal is a fixed time for kyv alone; the ratio to the fdfind and fzf pair is shown
        // beside it and decides nothing.
        rows.push_back({"The first screen, in the " + kyv_report_count(small_lines) + "-entry tree",
                        kyv_report_ms(screen), "`fdfind` piped into `fzf` " + kyv_report_ms(fzf_screen),
                        kyv_report_ratio(screen, fzf_screen),
                        kyv_report_format("≤ %.0f ms", KYV_REPORT_SCREEN_GOAL_MS),
                        kyv_report_met(screen >= 0, screen <= KYV_REPORT_SCREEN_GOAL_MS)});
    }
    // These rows arrive formatted and judged, so they are copied cell by cell to the end of the
    // table.
    for (const BenchRow& r : status_rows)
        rows.push_back({r.what, r.kyv, r.peer, r.ratio, r.goal, r.met});

    // The date comes from a lambda called in place. The string it returns is a temporary that
    // lasts until the whole printf call is over, so its c_str() stays valid for the printing.
    std::printf("kyv_bench report: %s, %d cores, %s; load average %s at the start.\n",
                kyv_report_cpu_model().c_str(), cores, [] {
                    char day[32];
                    time_t now = ::time(nullptr);
                    struct tm tm {};
                    ::localtime_r(&now, &tm);
                    std::strftime(day, sizeof day, "%Y-%m-%d", &tm);
                    return std::string(day);
                }().c_str(), load_start.c_str());
    std::printf("Peers: %s, fzf %s, %s. Medians of %d walks, %d fzf runs, %d match runs.\n\n",
                fd_version.c_str(), fzf_version.c_str(), git_version.c_str(), KYV_REPORT_WALK_RUNS,
                KYV_REPORT_FZF_RUNS, KYV_REPORT_MATCH_RUNS);
    // Six columns, matching the fields of ReportRow and the six conversions in the loop below.
    std::printf("| Measurement | kyv | Peer | Ratio | Goal | Met |\n|---|---|---|---|---|---|\n");
    for (const ReportRow& row : rows)
        std::printf("| %s | %s | %s | %s | %s | %s |\n", row.what.c_str(), row.kyv.c_str(),
                    row.peer.c_str(), row.ratio.c_str(), row.goal.c_str(), row.met.c_str());
    // The report's own peak is printed so that a reader can tell whether fzf's memory figure is
    // its own or merely this lower bound.
    std::printf("\nTook %.0f s; the report's own peak memory %s (fzf's figure, from wait4, "
                "never reads below it).\n",
                kyv_bench_now() - report_start,
                kyv_report_mib(static_cast<double>(kyv_bench_peak_rss_kb())).c_str());
    // Only a failed kyv_bench child started by this function or its helpers makes the status 1. A
    // goal that was not met, or a peer that did not run, shows in the table and leaves the status
    // at 0.
    return report.failed ? 1 : 0;
}

static KyvBenchCommand kyv_report_command("report", "[WORKDIR] [N]", kyv_bench_report);
