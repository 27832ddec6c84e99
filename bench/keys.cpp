// kyv_bench keys LIST QUERY [COPIES]: the index holds the paths of LIST (COPIES times, each
//   copy below a directory of its own, x0, x1 and so on), and QUERY is typed one letter at a time, as the
//   interface rebuilds after each key; then each of those queries is rebuilt whole. Medians
//   of several typings: the first letter, the further letters, the slowest letter, and the
//   whole rebuild of the further letters' queries.
// kyv_bench restarts DIR CYCLES SMALLDIR: CYCLES runs over DIR, each after a reset as
//   Ctrl-U / Enter make them, with the match list rebuilt; the peak memory after the first
//   run and after all; then one run in SMALLDIR and the resident memory there.
// kyv_bench walk-keys DIR KEY_MS: one run over DIR (status phase off) while a key is typed
//   every KEY_MS ms and the match list rebuilt after each, timed to its end.
// kyv_bench run DIR: one whole run over DIR with its status phase, timed to "complete".
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench.hpp"
#include "index/file_index.hpp"
#include "index/index_sort.hpp"
#include "index/indexing.hpp"
#include "query/match_list.hpp"
#include "sys/fd.hpp"

namespace {

constexpr int KYV_KEYS_TYPINGS = 7;
constexpr double KYV_KEYS_MS_PER_S = 1000.0;
constexpr auto KYV_KEYS_POLL = std::chrono::microseconds(200);
constexpr const char* KYV_KEYS_TYPED = "core/main";   // typed over and over during a walk

double kyv_keys_median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Loads LIST's paths copies times into the index, as walkers hand them over, sorted by name.
int kyv_keys_load(const char* list, int copies)
{
    const std::vector<std::string> paths = kyv_bench_read_list(list);
    kyv_reset_files(".");
    EntryArena arena;
    std::vector<FileEntry> batch;
    for (int c = 0; c < copies; c++) {
        const std::string prefix = copies > 1 ? "./x" + std::to_string(c) : ".";
        for (const std::string& p : paths) {
            const bool dir = p.back() == '/';
            const std::string path = prefix + p.substr(1, p.size() - 1 - (dir ? 1 : 0));
            struct stat st {};
            st.st_mode = dir ? (S_IFDIR | 0755) : (S_IFREG | 0644);
            FileEntry entry;
            kyv_make_entry(&entry, arena, path.c_str(), path.size(), st);
            batch.push_back(entry);
            if (batch.size() == static_cast<size_t>(KYV_BATCH_SIZE)) {
                kyv_add_files_batch(batch.data(), static_cast<int>(batch.size()));
                batch.clear();
            }
        }
    }
    kyv_add_files_batch(batch.data(), static_cast<int>(batch.size()));
    sort_mode = SORT_NAME;
    kyv_sort_files();
    std::scoped_lock lock(files_mutex);
    return file_count;
}

double kyv_keys_rebuild_ms(MatchList& st, const std::string& query)
{
    std::snprintf(st.query, sizeof st.query, "%s", query.c_str());
    const double start = kyv_bench_now();
    kyv_rebuild_match_list(st);
    return (kyv_bench_now() - start) * KYV_KEYS_MS_PER_S;
}

void kyv_keys_start(MatchList& st)
{
    st.matches = static_cast<int*>(std::malloc(KYV_INITIAL_MATCHES * sizeof(int)));
    st.match_capacity = st.matches ? KYV_INITIAL_MATCHES : 0;
}

int kyv_bench_keys(const std::vector<std::string>& args)
{
    if (args.size() < 2 || args.size() > 3) {
        std::fprintf(stderr, "usage: kyv_bench keys LIST QUERY [COPIES]\n");
        return 2;
    }
    const std::string query = args[1];
    const int copies = args.size() == 3 ? std::max(1, std::atoi(args[2].c_str())) : 1;
    const int entries = kyv_keys_load(args[0].c_str(), copies);
    if (entries == 0 || query.size() < 2) {
        std::fprintf(stderr, "kyv_bench keys: no paths, or a query of fewer than 2 letters\n");
        return 1;
    }
    MatchList st;
    kyv_keys_start(st);
    kyv_keys_rebuild_ms(st, "");   // grows the list and starts the scan threads
    std::vector<double> first, further, whole;
    std::vector<std::vector<double>> per_letter(query.size());
    for (int t = 0; t < KYV_KEYS_TYPINGS; t++) {
        kyv_keys_rebuild_ms(st, "");
        for (size_t n = 1; n <= query.size(); n++) {
            const double ms = kyv_keys_rebuild_ms(st, query.substr(0, n));
            (n == 1 ? first : further).push_back(ms);
            per_letter[n - 1].push_back(ms);
        }
        for (size_t n = 2; n <= query.size(); n++) {
            kyv_forget_last_match_list(st);
            whole.push_back(kyv_keys_rebuild_ms(st, query.substr(0, n)));
        }
    }
    double slowest = 0;
    for (const std::vector<double>& v : per_letter)
        slowest = std::max(slowest, kyv_keys_median(v));
    std::printf("entries=%d matches=%d first_ms=%.3f further_ms=%.3f slowest_ms=%.3f "
                "whole_ms=%.3f peak_rss_kb=%ld\n",
                entries, st.match_count, kyv_keys_median(first), kyv_keys_median(further),
                slowest, kyv_keys_median(whole), kyv_bench_peak_rss_kb());
    std::free(st.matches);
    kyv_free_files();
    return 0;
}

void kyv_keys_wait_complete()
{
    while (!indexing_complete.load())
        std::this_thread::sleep_for(KYV_KEYS_POLL);
}

int kyv_bench_restarts(const std::vector<std::string>& args)
{
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: kyv_bench restarts DIR CYCLES SMALLDIR\n");
        return 2;
    }
    const int cycles = std::max(1, std::atoi(args[1].c_str()));
    char resolved[KYV_PATH_MAX];
    if (!::realpath(args[2].c_str(), resolved)) {
        std::perror(args[2].c_str());
        return 1;
    }
    const std::string small = resolved;
    indexing_status_phase_enabled.store(false);
    MatchList st;
    kyv_keys_start(st);
    long first_peak = -1;
    if (::chdir(args[0].c_str()) != 0) {
        std::perror(args[0].c_str());
        return 1;
    }
    kyv_start_indexing();
    for (int c = 0; c < cycles; c++) {
        if (c > 0)
            kyv_restart_indexing();
        kyv_keys_wait_complete();
        kyv_keys_rebuild_ms(st, "");
        kyv_keys_rebuild_ms(st, "core");
        if (c == 0)
            first_peak = kyv_bench_peak_rss_kb();
    }
    const long peak = kyv_bench_peak_rss_kb();
    if (::chdir(small.c_str()) != 0) {
        std::perror(small.c_str());
        kyv_stop_indexing();
        return 1;
    }
    kyv_restart_indexing();
    kyv_keys_wait_complete();
    kyv_keys_rebuild_ms(st, "");
    kyv_keys_rebuild_ms(st, "core");
    std::printf("cycles=%d first_peak_kb=%ld peak_kb=%ld small_rss_kb=%ld\n", cycles, first_peak,
                peak, kyv_bench_status_kb("VmRSS:"));
    kyv_stop_indexing();
    std::free(st.matches);
    kyv_free_files();
    return 0;
}

int kyv_bench_walk_keys(const std::vector<std::string>& args)
{
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: kyv_bench walk-keys DIR KEY_MS\n");
        return 2;
    }
    const auto every = std::chrono::microseconds(
        static_cast<long>(std::strtod(args[1].c_str(), nullptr) * KYV_KEYS_MS_PER_S));
    if (::chdir(args[0].c_str()) != 0) {
        std::perror(args[0].c_str());
        return 1;
    }
    indexing_status_phase_enabled.store(false);
    MatchList st;
    kyv_keys_start(st);
    const std::string typed = KYV_KEYS_TYPED;
    const double start = kyv_bench_now();
    kyv_start_indexing();
    int keys = 0;
    auto next = std::chrono::steady_clock::now() + every;
    while (!indexing_complete.load()) {
        if (std::chrono::steady_clock::now() >= next) {
            // Letters of the typed text, then the line cleared, over and over.
            const size_t n = static_cast<size_t>(keys) % (typed.size() + 1);
            kyv_keys_rebuild_ms(st, typed.substr(0, n));
            keys++;
            next += every;
        }
        std::this_thread::sleep_for(KYV_KEYS_POLL);
    }
    const double seconds = kyv_bench_now() - start;
    std::printf("seconds=%.3f keys=%d\n", seconds, keys);
    kyv_stop_indexing();
    std::free(st.matches);
    kyv_free_files();
    return 0;
}

int kyv_bench_run(const std::vector<std::string>& args)
{
    if (args.size() != 1 || ::chdir(args[0].c_str()) != 0) {
        std::fprintf(stderr, "usage: kyv_bench run DIR\n");
        return 2;
    }
    const double start = kyv_bench_now();
    kyv_start_indexing();
    kyv_keys_wait_complete();
    std::printf("seconds=%.3f\n", kyv_bench_now() - start);
    kyv_stop_indexing();
    kyv_free_files();
    return 0;
}

KyvBenchCommand kyv_keys_command("keys", "LIST QUERY [COPIES]", kyv_bench_keys);
KyvBenchCommand kyv_restarts_command("restarts", "DIR CYCLES SMALLDIR", kyv_bench_restarts);
KyvBenchCommand kyv_walk_keys_command("walk-keys", "DIR KEY_MS", kyv_bench_walk_keys);
KyvBenchCommand kyv_run_command("run", "DIR", kyv_bench_run);

}  // namespace
