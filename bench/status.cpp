// kyv_bench status DIR N: the status phase alone against one `git status --porcelain` of the
//   same directory, taking turns in one process: wall time and the CPU time of the git
//   children of each (medians). DIR is made a repository of N committed files with a few
//   changes when it is not one of at least N tracked files.
// kyv_bench complete DIR: whole runs over DIR with the status phase off (the walk is over)
//   and on (the run is complete), taking turns; the median of each.
// The report's rows for both, at 1,000 and 100,000 files, live here too.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench.hpp"
#include "index/file_index.hpp"
#include "index/git_status.hpp"
#include "index/indexing.hpp"
#include "sys/fd.hpp"
#include "sys/process.hpp"
#include "sys/processors.hpp"

namespace {

constexpr int KYV_REPO_FILES_PER_DIR = 100;
constexpr int KYV_REPO_DIRS_PER_TOP = 10;   // leaf directories under each top directory
constexpr int KYV_REPO_MODIFIED = 10;       // committed files changed after the commit
constexpr int KYV_REPO_UNTRACKED = 5;       // untracked files at the top, and a directory
constexpr int KYV_STATUS_ROUNDS = 5;
constexpr int KYV_COMPLETE_ROUNDS = 5;
constexpr long KYV_REPORT_SMALL_REPO = 1000;
constexpr long KYV_REPORT_LARGE_REPO = 100000;
constexpr double KYV_STATUS_GOAL = 2.0;     // the phase against one git status
constexpr auto KYV_STATUS_POLL = std::chrono::microseconds(200);

// Runs git with the arguments in dir; its output, or none when it failed.
bool kyv_bench_git(const std::string& dir, std::vector<std::string> args,
                   std::string* out = nullptr)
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
long kyv_tracked_files(const std::string& dir)
{
    std::string listing;
    if (!kyv_bench_git(dir, {"ls-files", "-z"}, &listing))
        return 0;
    return static_cast<long>(std::count(listing.begin(), listing.end(), '\0'));
}

bool kyv_write_text(const std::string& path, const std::string& text)
{
    UniqueFile file(std::fopen(path.c_str(), "we"));
    return file && std::fputs(text.c_str(), file.get()) >= 0;
}

// The committed file number i: top directories of ten leaf directories of 100 files.
std::string kyv_repo_file(long i)
{
    char name[64];
    std::snprintf(name, sizeof name, "t%03ld/d%02ld/f%03ld.txt",
                  i / (KYV_REPO_FILES_PER_DIR * KYV_REPO_DIRS_PER_TOP),
                  i / KYV_REPO_FILES_PER_DIR % KYV_REPO_DIRS_PER_TOP, i % KYV_REPO_FILES_PER_DIR);
    return name;
}

// n committed files, then a few changes: modified files spread over the tree, one staged
// addition, one deletion, untracked files and an untracked directory.
bool kyv_make_repo(const std::string& dir, long n)
{
    ::mkdir(dir.c_str(), 0755);
    if (!kyv_bench_git(dir, {"init", "-q", "."}))
        return false;
    for (long i = 0; i < n; i++) {
        const std::string name = kyv_repo_file(i);
        if (i % KYV_REPO_FILES_PER_DIR == 0) {
            ::mkdir((dir + "/" + name.substr(0, name.find('/'))).c_str(), 0755);
            ::mkdir((dir + "/" + name.substr(0, name.rfind('/'))).c_str(), 0755);
        }
        if (!kyv_write_text(dir + "/" + name, name + "\n"))
            return false;
    }
    if (!kyv_bench_git(dir, {"add", "."}) || !kyv_bench_git(dir, {"commit", "-qm", "bench"}))
        return false;
    for (long k = 0; k < KYV_REPO_MODIFIED; k++)
        kyv_write_text(dir + "/" + kyv_repo_file(k * n / KYV_REPO_MODIFIED + 1), "changed\n");
    ::unlink((dir + "/" + kyv_repo_file(n - 1)).c_str());
    kyv_write_text(dir + "/staged.txt", "staged\n");
    ::mkdir((dir + "/newdir").c_str(), 0755);
    for (int k = 0; k < KYV_REPO_UNTRACKED; k++) {
        kyv_write_text(dir + "/untracked" + std::to_string(k) + ".txt", "new\n");
        kyv_write_text(dir + "/newdir/n" + std::to_string(k) + ".txt", "new\n");
    }
    return kyv_bench_git(dir, {"add", "staged.txt"});
}

// CPU seconds of the reaped children of this process so far.
double kyv_children_cpu()
{
    struct rusage usage {};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double kyv_median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// One whole run over the working directory, to its end.
double kyv_timed_run(bool status_phase)
{
    indexing_status_phase_enabled.store(status_phase);
    const double start = kyv_bench_now();
    kyv_start_indexing();
    while (!indexing_complete.load())
        std::this_thread::sleep_for(KYV_STATUS_POLL);
    return kyv_bench_now() - start;
}

int kyv_bench_status(const std::vector<std::string>& args)
{
    if (args.size() != 2 || std::atol(args[1].c_str()) <= 0) {
        std::fprintf(stderr, "usage: kyv_bench status DIR N\n");
        return 2;
    }
    const std::string dir = args[0];
    const long n = std::atol(args[1].c_str());
    if (kyv_tracked_files(dir) < n && !kyv_make_repo(dir, n)) {
        std::fprintf(stderr, "kyv_bench status: cannot make a repository in %s\n", dir.c_str());
        return 1;
    }
    if (::chdir(dir.c_str()) != 0) {
        std::perror(dir.c_str());
        return 1;
    }
    char cwd[KYV_PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd))
        return 1;
    // The index from a walk alone; then the phase by itself, in turns with the peer.
    kyv_timed_run(false);
    const int threads = kyv_worker_count(kyv_usable_processor_count());
    ProgramSpec peer;
    peer.argv = {"git", "status", "--porcelain"};
    peer.stdin_kind = STDIN_NULL;
    peer.stdout_kind = STDOUT_CAPTURE;
    peer.stderr_null = true;
    kyv_run_program(peer);  // a warm-up that also writes a refreshed index
    kyv_run_status_phase(threads, nullptr, cwd);
    std::vector<double> phase_s, phase_cpu, git_s, git_cpu;
    for (int r = 0; r < KYV_STATUS_ROUNDS; r++) {
        double cpu = kyv_children_cpu();
        double start = kyv_bench_now();
        kyv_run_status_phase(threads, nullptr, cwd);
        phase_s.push_back(kyv_bench_now() - start);
        phase_cpu.push_back(kyv_children_cpu() - cpu);
        cpu = kyv_children_cpu();
        start = kyv_bench_now();
        kyv_run_program(peer);
        git_s.push_back(kyv_bench_now() - start);
        git_cpu.push_back(kyv_children_cpu() - cpu);
    }
    int lookups = 0, modified = 0, untracked = 0, other = 0;
    {
        std::scoped_lock lock(files_mutex);
        lookups = std::min(file_count, KYV_STATUS_LOOKUPS);
        for (int i = 0; i < lookups; i++) {
            const char letter = files[i].git_status;
            modified += letter == 'M';
            untracked += letter == '?';
            other += letter != 'M' && letter != '?' && letter != ' ';
        }
    }
    std::printf("entries=%d lookups=%d seconds=%.4f cpu=%.4f git_seconds=%.4f git_cpu=%.4f "
                "threads=%d modified=%d untracked=%d other=%d\n",
                file_count, lookups, kyv_median(phase_s), kyv_median(phase_cpu),
                kyv_median(git_s), kyv_median(git_cpu), threads, modified, untracked, other);
    kyv_stop_indexing();
    kyv_free_files();
    return 0;
}

int kyv_bench_complete(const std::vector<std::string>& args)
{
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: kyv_bench complete DIR\n");
        return 2;
    }
    if (::chdir(args[0].c_str()) != 0) {
        std::perror(args[0].c_str());
        return 1;
    }
    kyv_timed_run(true);  // a warm-up: the tree in the page cache, git's index refreshed
    std::vector<double> walk_s, complete_s;
    for (int r = 0; r < KYV_COMPLETE_ROUNDS; r++) {
        walk_s.push_back(kyv_timed_run(false));
        complete_s.push_back(kyv_timed_run(true));
    }
    std::printf("entries=%d walk_seconds=%.4f complete_seconds=%.4f\n", file_count,
                kyv_median(walk_s), kyv_median(complete_s));
    kyv_stop_indexing();
    kyv_free_files();
    return 0;
}

// Runs `kyv_bench ARGS...` (self) as a fresh child; its values, none when it failed.
std::map<std::string, double> kyv_run_self(const std::string& self,
                                           const std::vector<std::string>& args)
{
    ProgramSpec job;
    job.program = self;
    job.argv = {"kyv_bench"};
    job.argv.insert(job.argv.end(), args.begin(), args.end());
    job.stdin_kind = STDIN_NULL;
    job.stdout_kind = STDOUT_CAPTURE;
    ProgramResult result = kyv_run_program(job);
    if (!result.started || result.status != 0) {
        std::fprintf(stderr, "report: kyv_bench %s failed\n", args[0].c_str());
        return {};
    }
    std::map<std::string, double> values;
    for (const auto& [key, text] : kyv_bench_values(result.output))
        values[key] = std::strtod(text.c_str(), nullptr);
    return values;
}

std::string kyv_text(const char* format, double value)
{
    if (value < 0)
        return "—";
    char buf[64];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

double kyv_value(const std::map<std::string, double>& values, const char* key)
{
    auto it = values.find(key);
    return it == values.end() ? -1 : it->second;
}

// "≤ 2.0×" rows: kyv's figure against the peer's.
BenchRow kyv_ratio_row(const std::string& what, double kyv, const std::string& peer_name,
                       double peer, const char* unit_format)
{
    const bool known = kyv >= 0 && peer > 0;
    return {what,
            kyv_text(unit_format, kyv),
            peer_name + " " + kyv_text(unit_format, peer),
            known ? kyv_text("%.2f×", kyv / peer) : "—",
            kyv_text("≤ %.1f×", KYV_STATUS_GOAL),
            known ? (kyv / peer <= KYV_STATUS_GOAL ? "yes" : "**no**") : "—"};
}

}  // namespace

std::vector<BenchRow> kyv_status_report_rows(const std::string& self, const std::string& work)
{
    std::vector<BenchRow> rows;
    std::map<std::string, double> large;
    std::string large_dir;
    for (long n : {KYV_REPORT_SMALL_REPO, KYV_REPORT_LARGE_REPO}) {
        const std::string dir = work + "/repo-" + std::to_string(n);
        std::fprintf(stderr, "report: status phase, %ld files\n", n);
        const std::map<std::string, double> v = kyv_run_self(self, {"status", dir, std::to_string(n)});
        const std::string where = " (" + std::to_string(static_cast<long>(kyv_value(v, "entries"))) +
                                  " entries, a few changes)";
        const std::string peer = "`git status --porcelain`";
        rows.push_back(kyv_ratio_row("Status phase, time" + where, kyv_value(v, "seconds"), peer,
                                     kyv_value(v, "git_seconds"), "%.3f s"));
        rows.push_back(kyv_ratio_row("Status phase, CPU of its git children" + where,
                                     kyv_value(v, "cpu"), peer, kyv_value(v, "git_cpu"),
                                     "%.3f CPU-s"));
        large = v;
        large_dir = dir;
    }
    std::fprintf(stderr, "report: run complete in the repository\n");
    const std::map<std::string, double> c = kyv_run_self(self, {"complete", large_dir});
    const double walk = kyv_value(c, "walk_seconds");
    const double complete = kyv_value(c, "complete_seconds");
    const double git = kyv_value(large, "git_seconds");
    // The phase's share of the run against the goal of the phase: 2x one git status.
    const bool known = walk >= 0 && complete >= 0 && git > 0;
    rows.push_back({"Run complete against walk over, in the " +
                        std::to_string(static_cast<long>(kyv_value(c, "entries"))) +
                        "-entry repository (runs with the status phase on and off, in turns)",
                    kyv_text("%.3f s", complete), "walk over " + kyv_text("%.3f s", walk),
                    known ? kyv_text("%.2f×", complete / walk) : "—",
                    "≤ walk + " + kyv_text("%.1f×", KYV_STATUS_GOAL) + " git status (" +
                        kyv_text("%.3f s", known ? walk + KYV_STATUS_GOAL * git : -1) + ")",
                    known ? (complete - walk <= KYV_STATUS_GOAL * git ? "yes" : "**no**") : "—"});
    return rows;
}

namespace {
KyvBenchCommand kyv_status_command("status", "DIR N", kyv_bench_status);
KyvBenchCommand kyv_complete_command("complete", "DIR", kyv_bench_complete);
}  // namespace
