// kyv_bench mktree DIR N: a deterministic, realistically shaped tree of about N entries.
// kyv_bench walk DIR: one real indexing run over DIR (status phase off), timed to its end.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench.hpp"
#include "index/file_index.hpp"
#include "index/indexing.hpp"
#include "sys/fd.hpp"
#include "sys/processors.hpp"

namespace {

// Grows synthetic directory trees and times the indexer over a directory. One builder carries the
// random state and a running entry count through a recursion over open directory descriptors;
// names, file counts and budgets all come from that one sequence, so adding or reordering a draw
// changes everything after it. The timing side enters the directory, sets the indexing switches,
// starts a run and polls its completion flag. It reads its figures before the index is stopped and
// freed.
constexpr int KYV_TREE_MIN_DEPTH = 3;
constexpr int KYV_TREE_MAX_DEPTH = 8;
constexpr int KYV_TREE_MAX_FILES = 40;    // files per directory at most
constexpr int KYV_TREE_MAX_SUBDIRS = 7;   // subdirectories per directory at most
constexpr int KYV_TREE_LINK_PER_MILLE = 3;
constexpr int KYV_TREE_CAPITAL_PERCENT = 3;  // per name: about a fifth of paths hold one
constexpr int KYV_TREE_DOT_PERCENT = 5;
constexpr uint64_t KYV_TREE_SEED = 0x6b7976u;
constexpr auto KYV_WALK_POLL = std::chrono::microseconds(200);

// Small deterministic generator, so the same N always gives the same tree.
struct TreeRandom {
    uint64_t state = KYV_TREE_SEED;
    // Xorshift step: state must never be zero, since shifts and xors of zero give zero for good.
    uint64_t next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    // Gives 0 to n - 1; n must be positive, as zero would divide by zero.
    int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
};

const char* const KYV_SYLLABLES[] = {"src", "lib", "core", "io", "net", "ui", "data", "test",
                                     "util", "ka", "mo", "ri", "zen", "tor", "ex", "al",
                                     "config", "build", "doc", "img", "cache", "x", "part",
                                     "module", "view", "model", "item", "log"};
const char* const KYV_EXTENSIONS[] = {".c", ".h", ".cpp", ".txt", ".md", ".py", ".json",
                                      ".png", ".o", ".js", ".rs", ".go", ".html", ".jpg", ""};

struct TreeBuilder {
    TreeRandom rng;
    // Counted across the whole recursion, not per directory, so the loops that test it against
    // target stop at every depth together.
    long made = 0;
    long target = 0;

    // Joins one to three syllables, with an optional leading dot and number; directories get no
    // extension. The draws happen in a fixed order that the repeatable tree depends on.
    std::string name(bool file)
    {
        std::string out;
        if (rng.below(100) < KYV_TREE_DOT_PERCENT)
            out += '.';
        int parts = 1 + rng.below(3);
        for (int i = 0; i < parts; i++) {
            if (i > 0)
                out += rng.below(2) ? '_' : '-';
            out += KYV_SYLLABLES[rng.below(std::size(KYV_SYLLABLES))];
        }
        if (rng.below(3) == 0)
            out += std::to_string(rng.below(1000));
        // Skips a leading dot to reach the first letter. The arithmetic needs a lowercase ASCII
        // letter there, which every syllable starts with: "src" becomes "Src".
        if (rng.below(100) < KYV_TREE_CAPITAL_PERCENT)
            out[out[0] == '.' ? 1 : 0] = static_cast<char>(out[out[0] == '.' ? 1 : 0] - 'a' + 'A');
        if (file)
            out += KYV_EXTENSIONS[rng.below(std::size(KYV_EXTENSIONS))];
        return out;
    }

    // Fills one directory with files and links, then its subdirectories, within budget.
    void fill(int dir_fd, int depth, int max_depth, long budget)
    {
        int files = 1 + rng.below(KYV_TREE_MAX_FILES);
        if (files > budget)
            files = static_cast<int>(budget);
        std::string first_name;
        for (int i = 0; i < files && made < target; i++) {
            std::string n = name(true);
            if (rng.below(1000) < KYV_TREE_LINK_PER_MILLE) {
                // A link to a sibling, to the parent directory, or to nothing.
                const char* to = rng.below(3) == 0 ? "missing-target" :
                                 rng.below(2) ? ".." : first_name.c_str();
                // An empty first_name means no regular file exists here yet, so no link is made,
                // though the turn is still used up.
                if (*to && ::symlinkat(to, dir_fd, n.c_str()) == 0)
                    made++;
                continue;
            }
            UniqueFd fd(::openat(dir_fd, n.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
            if (fd) {
                made++;
                if (first_name.empty())
                    first_name = n;
            }
        }
        // Deducts the planned number of files, not those really created; subdirectories share what
        // remains.
        long left = budget - files;
        if (left <= 0 || depth >= max_depth)
            return;
        int subdirs = 1 + rng.below(KYV_TREE_MAX_SUBDIRS);
        for (int i = 0; i < subdirs && made < target; i++) {
            std::string n = name(false);
            // A name already taken costs one turn but no budget, so later siblings divide the same
            // remainder.
            if (::mkdirat(dir_fd, n.c_str(), 0755) != 0)
                continue;
            made++;
            UniqueFd sub(::openat(dir_fd, n.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (!sub)
                continue;
            // An even split of what is left, then varied from about half to one and a half times
            // that. With left 100 and 4 subdirectories, the first gets 12 + 0..25, so 12 to 37.
            // The last one takes the whole remainder.
            long share = left / (subdirs - i);
            if (i + 1 < subdirs)
                share = share / 2 + rng.below(static_cast<int>(share + 1));
            share = std::min(share, left);
            int next_max = max_depth;
            if (depth + 1 < KYV_TREE_MIN_DEPTH)
                next_max = std::max(max_depth, KYV_TREE_MIN_DEPTH);
            fill(sub.get(), depth + 1, next_max, share);
            left -= share;
        }
    }
};

int kyv_bench_mktree(const std::vector<std::string>& args)
{
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: kyv_bench mktree DIR N\n");
        return 2;
    }
    long target = std::strtol(args[1].c_str(), nullptr, 10);
    ::mkdir(args[0].c_str(), 0755);
    UniqueFd root(::open(args[0].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root) {
        std::perror(args[0].c_str());
        return 1;
    }
    TreeBuilder builder;
    // Needed before fill, whose loops would end at once with the default target of 0.
    builder.target = target;
    // Top-level directories of differing depth limits until the target is reached.
    for (int top = 0; builder.made < target; top++) {
        // The running number keeps top-level names distinct even when the random part repeats.
        std::string n = "top" + std::to_string(top) + "_" + builder.name(false);
        if (::mkdirat(root.get(), n.c_str(), 0755) != 0)
            continue;
        builder.made++;
        UniqueFd sub(::openat(root.get(), n.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!sub)
            break;
        // Draws a limit of 3 + 0..5, so 3 to 8 levels, counting this top directory as level 1.
        int max_depth = KYV_TREE_MIN_DEPTH + builder.rng.below(KYV_TREE_MAX_DEPTH - KYV_TREE_MIN_DEPTH + 1);
        // Between 5000 and 64999 entries, cut to what the target still allows, so a large tree
        // spreads over several top directories.
        long budget = std::min<long>(target - builder.made, 5000 + builder.rng.below(60000));
        builder.fill(sub.get(), 1, max_depth, budget);
    }
    std::printf("entries=%ld\n", builder.made);
    return 0;
}

int kyv_bench_walk(const std::vector<std::string>& args)
{
    if (args.empty() || args.size() > 2) {
        std::fprintf(stderr, "usage: kyv_bench walk DIR [WALKERS]\n");
        return 2;
    }
    if (::chdir(args[0].c_str()) != 0) {
        std::perror(args[0].c_str());
        return 1;
    }
    if (args.size() == 2)
        indexing_worker_override.store(std::atoi(args[1].c_str()));
    indexing_status_phase_enabled.store(false);
    // Taken before the start call, so the cost of launching the run is part of the figure; the end
    // is noticed only at the next poll.
    double start = kyv_bench_now();
    kyv_start_indexing();
    while (!indexing_complete.load())
        std::this_thread::sleep_for(KYV_WALK_POLL);
    double seconds = kyv_bench_now() - start;
    int entries = 0;
    {
        std::scoped_lock lock(files_mutex);
        entries = file_count;
    }
    const int walkers = args.size() == 2 ? std::atoi(args[1].c_str())
                                         : kyv_worker_count(kyv_usable_processor_count());
    // The lock time is kept in nanoseconds: 2500000 prints as 2.500 ms.
    std::printf("entries=%d seconds=%.3f peak_rss_kb=%ld max_lock_ms=%.3f walkers=%d\n", entries,
                seconds, kyv_bench_peak_rss_kb(), index_max_lock_ns.load() / 1e6, walkers);
    kyv_stop_indexing();
    kyv_free_files();
    return 0;
}

KyvBenchCommand kyv_mktree_command("mktree", "DIR N", kyv_bench_mktree);
KyvBenchCommand kyv_walk_command("walk", "DIR [WALKERS]", kyv_bench_walk);

}  // namespace
