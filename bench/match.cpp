// kyv_bench match LIST QUERY [fuzzy|regex|bookmarks]: the match-list rebuild over the paths
//   of LIST (one "./..." path a line; a trailing "/" marks a directory), median of repeated
//   real rebuilds. "bookmarks" creates the paths in a temporary tree, bookmarks 100 of them
//   and times the bookmarks-only rebuild next to the plain one.
// kyv_bench idle LIST SECONDS: the idle passes of an interface holding LIST, one every
//   100 ms, and the processor time they take.
#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "bench.hpp"
#include "index/file_index.hpp"
#include "index/index_sort.hpp"
#include "query/match_list.hpp"
#include "state/bookmarks.hpp"
#include "sys/fd.hpp"

namespace {

constexpr int KYV_BENCH_REBUILDS = 25;
constexpr int KYV_BENCH_BOOKMARKS = 100;
constexpr auto KYV_IDLE_PASS = std::chrono::milliseconds(100);
constexpr double KYV_MS_PER_S = 1000.0;
constexpr double KYV_PERCENT = 100.0;

// Loads paths into the index, in batches as a walker hands them over, and sorts it by name
// as the end of a run does. With on_disk the records come from lstat, else they are made up.
int kyv_bench_load(const std::vector<std::string>& paths, bool on_disk)
{
    EntryArena arena;
    std::vector<FileEntry> batch;
    batch.reserve(KYV_BATCH_SIZE);
    auto flush = [&] {
        kyv_add_files_batch(batch.data(), static_cast<int>(batch.size()));
        batch.clear();
    };
    for (const std::string& p : paths) {
        const bool dir = p.back() == '/';
        // The trailing "/" is only the list's directory mark and is not part of the stored path:
        // "./src/" becomes "./src" with a directory mode.
        const std::string path = dir ? p.substr(0, p.size() - 1) : p;
        struct stat st {};
        if (on_disk) {
            // A path that is not on disk is left out, so the returned count can be lower than the
            // number of paths.
            if (lstat(path.c_str(), &st) != 0)
                continue;
        } else {
            // Made-up records carry a type and permissions only; size and times stay zero.
            st.st_mode = dir ? (S_IFDIR | 0755) : (S_IFREG | 0644);
        }
        FileEntry entry;
        kyv_make_entry(&entry, arena, path.c_str(), path.size(), st);
        batch.push_back(entry);
        if (batch.size() == static_cast<size_t>(KYV_BATCH_SIZE))
            flush();
    }
    // Hands over the last, partly filled batch, which may be empty.
    flush();
    sort_mode = SORT_NAME;
    kyv_sort_files();
    std::scoped_lock lock(files_mutex);
    return file_count;
}

// Median time of real rebuilds (the kept list forgotten before each), in ms.
double kyv_bench_time_rebuilds(MatchList& st)
{
    kyv_forget_last_match_list(st);
    kyv_rebuild_match_list(st);   // grows matches and starts the scan threads
    std::vector<double> ms;
    for (int r = 0; r < KYV_BENCH_REBUILDS; r++) {
        // A rebuild of an unchanged query could otherwise start from the kept list, and the timing
        // would no longer show a full rebuild.
        kyv_forget_last_match_list(st);
        const double start = kyv_bench_now();
        kyv_rebuild_match_list(st);
        ms.push_back((kyv_bench_now() - start) * KYV_MS_PER_S);
    }
    std::sort(ms.begin(), ms.end());
    // With 25 samples this is index 12, the middle one.
    return ms[ms.size() / 2];
}

// Gives st its first match buffer and the query, cut to fit st.query. When malloc fails the
// capacity is 0, so it does not claim memory that is absent. The buffer is the caller's to free,
// through st.matches, which a rebuild may have grown.
void kyv_bench_start_state(MatchList& st, const char* query)
{
    st.matches = static_cast<int*>(std::malloc(KYV_INITIAL_MATCHES * sizeof(int)));
    st.match_capacity = st.matches ? KYV_INITIAL_MATCHES : 0;
    std::snprintf(st.query, sizeof st.query, "%s", query);
}

// Creates paths below the current directory: parents as directories, the rest as files.
void kyv_bench_create_tree(const std::vector<std::string>& paths)
{
    // Remembers the directories already asked for, so mkdir runs once for each and not once for
    // each path below it.
    std::unordered_set<std::string> made;
    for (const std::string& p : paths) {
        // The search starts behind "./" and makes parents from the top down: "./a/b/c" makes
        // "./a", then "./a/b". For a directory path such as "./a/" the closing slash makes the
        // directory itself.
        for (size_t slash = p.find('/', 2); slash != std::string::npos; slash = p.find('/', slash + 1)) {
            std::string dir = p.substr(0, slash);
            if (made.insert(dir).second)
                mkdir(dir.c_str(), 0755);
        }
        if (p.back() != '/') {
            // Opened just to create the file; nothing is written to it.
            UniqueFd fd(open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        }
    }
}

// Callback for nftw with FTW_DEPTH, which visits contents before their directory, so remove finds
// each directory empty. A non-zero result ends the walk.
int kyv_bench_remove_entry(const char* path, const struct stat*, int, struct FTW*)
{
    return remove(path);
}

// Bookmarks an evenly spread hundred of the index's entries in HOME's bookmarks file.
void kyv_bench_write_bookmarks(const std::string& home, const char* root)
{
    std::string text;
    {
        // The lock covers the reading of files and file_count and is released before the file is
        // written.
        std::scoped_lock lock(files_mutex);
        const int step = std::max(1, file_count / KYV_BENCH_BOOKMARKS);
        // With 250 entries the step is 2 and entries 0, 2 and so on to 198 are taken; with 50 the
        // step is 1 and all are taken. The + 1 skips the leading ".", so "./a" below root "/tmp/t"
        // becomes "/tmp/t/a".
        for (int i = 0, n = 0; i < file_count && n < KYV_BENCH_BOOKMARKS; i += step, n++)
            text += std::string(root) + (files[i].path + 1) + "\n";
    }
    const std::string file = home + "/.kyv_bookmarks";
    UniqueFile f(std::fopen(file.c_str(), "we"));
    if (f)
        std::fputs(text.c_str(), f.get());
}

std::string kyv_bench_make_temp_dir(const char* tag)
{
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kyv-bench-" + tag + "-XXXXXX";
    // mkdtemp replaces the X letters in place, so it needs a writable, terminated buffer.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    return mkdtemp(buf.data()) ? std::string(buf.data()) : std::string();
}

int kyv_bench_match_bookmarks(const std::vector<std::string>& paths, const char* query)
{
    const std::string tree = kyv_bench_make_temp_dir("tree");
    const std::string home = kyv_bench_make_temp_dir("home");
    char root[KYV_PATH_MAX];
    // The chdir has to come before realpath and the tree's creation: the listed paths are
    // relative, and root must be the absolute path of the same tree.
    if (tree.empty() || home.empty() || chdir(tree.c_str()) != 0 || !realpath(".", root)) {
        std::perror("kyv_bench match");
        return 1;
    }
    const double made = kyv_bench_now();
    kyv_bench_create_tree(paths);
    const double start = kyv_bench_now();
    kyv_reset_files(root);
    const int entries = kyv_bench_load(paths, true);
    const double load_ms = (kyv_bench_now() - start) * KYV_MS_PER_S;
    kyv_bench_write_bookmarks(home, root);
    // HOME must point at the temporary home before the bookmarks are loaded, so that the hundred
    // just written are used and not the user's own.
    setenv("HOME", home.c_str(), 1);
    kyv_load_bookmarks();

    MatchList st;
    kyv_bench_start_state(st, query);
    // Both timings share one index and one query, plain first, so their ratio shows the cost of
    // the bookmarks filter alone.
    show_bookmarks_only = false;
    const double plain_ms = kyv_bench_time_rebuilds(st);
    const int plain_matches = st.match_count;
    show_bookmarks_only = true;
    const double ms = kyv_bench_time_rebuilds(st);
    std::printf("entries=%d matches=%d ms_per_rebuild=%.3f load_ms=%.1f plain_matches=%d "
                "plain_ms_per_rebuild=%.3f ratio=%.2f create_ms=%.0f\n",
                entries, st.match_count, ms, load_ms, plain_matches, plain_ms,
                plain_ms > 0 ? ms / plain_ms : 0.0, (start - made) * KYV_MS_PER_S);
    std::free(st.matches);
    kyv_free_bookmarks();
    kyv_free_files();
    // Leaves the tree before deleting it; if that fails, both directories stay.
    if (chdir("/") == 0) {
        nftw(tree.c_str(), kyv_bench_remove_entry, 64, FTW_DEPTH | FTW_PHYS);
        nftw(home.c_str(), kyv_bench_remove_entry, 64, FTW_DEPTH | FTW_PHYS);
    }
    return 0;
}

int kyv_bench_match(const std::vector<std::string>& args)
{
    if (args.size() < 2 || args.size() > 3) {
        std::fprintf(stderr, "usage: kyv_bench match LIST QUERY [fuzzy|regex|bookmarks]\n");
        return 2;
    }
    const std::string mode = args.size() == 3 ? args[2] : "fuzzy";
    if (mode != "fuzzy" && mode != "regex" && mode != "bookmarks") {
        std::fprintf(stderr, "kyv_bench match: mode is fuzzy, regex or bookmarks\n");
        return 2;
    }
    // The clock starts before the list is read, so load_ms of the fuzzy and regex modes includes
    // the reading. The bookmarks mode starts its own clock after the tree has been created.
    const double read_start = kyv_bench_now();
    const std::vector<std::string> paths = kyv_bench_read_list(args[0].c_str());
    if (paths.empty()) {
        std::fprintf(stderr, "kyv_bench match: no ./ paths in %s\n", args[0].c_str());
        return 1;
    }
    // The bookmarks mode searches with the fuzzy setting too.
    search_mode = mode == "regex" ? SEARCH_REGEX : SEARCH_FUZZY;
    if (mode == "bookmarks")
        return kyv_bench_match_bookmarks(paths, args[1].c_str());

    kyv_reset_files(".");
    const int entries = kyv_bench_load(paths, false);
    const double load_ms = (kyv_bench_now() - read_start) * KYV_MS_PER_S;
    MatchList st;
    kyv_bench_start_state(st, args[1].c_str());
    const double ms = kyv_bench_time_rebuilds(st);
    std::printf("entries=%d matches=%d ms_per_rebuild=%.3f load_ms=%.1f\n", entries,
                st.match_count, ms, load_ms);
    std::free(st.matches);
    kyv_free_files();
    return 0;
}

// User plus system time of the whole process, all its threads included, so over a span it can
// exceed the wall time.
double kyv_bench_cpu_seconds()
{
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int kyv_bench_idle(const std::vector<std::string>& args)
{
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: kyv_bench idle LIST SECONDS\n");
        return 2;
    }
    const double seconds = std::strtod(args[1].c_str(), nullptr);
    const std::vector<std::string> paths = kyv_bench_read_list(args[0].c_str());
    kyv_reset_files(".");
    const int entries = kyv_bench_load(paths, false);
    MatchList st;
    kyv_bench_start_state(st, "");
    // The first build happens before the clocks start, so the loop measures passes over an
    // unchanged query and index.
    kyv_rebuild_match_list(st);

    const double cpu_start = kyv_bench_cpu_seconds();
    const double start = kyv_bench_now();
    int passes = 0;
    // Sleeping takes wall time but hardly any processor time. Five seconds give at most about 50
    // passes, and a pass begun just before the end still finishes, which is why wall is measured
    // again below instead of taken from seconds.
    while (kyv_bench_now() - start < seconds) {
        std::this_thread::sleep_for(KYV_IDLE_PASS);   // the key wait of an idle pass
        kyv_rebuild_match_list(st);
        passes++;
    }
    const double wall = kyv_bench_now() - start;
    const double cpu = kyv_bench_cpu_seconds() - cpu_start;
    std::printf("entries=%d passes=%d matches=%d cpu_percent=%.3f\n", entries, passes,
                st.match_count, wall > 0 ? cpu / wall * KYV_PERCENT : 0.0);
    std::free(st.matches);
    kyv_free_files();
    return 0;
}

KyvBenchCommand kyv_match_command("match", "LIST QUERY [fuzzy|regex|bookmarks]", kyv_bench_match);
KyvBenchCommand kyv_idle_command("idle", "LIST SECONDS", kyv_bench_idle);

}  // namespace
