/*
 * Runs the real indexer over temporary trees and compares the paths it collects with the expected
 * set. Most tests go through index_of, which enters a directory, restarts indexing, waits for
 * indexing_complete and returns the sorted paths. The run's state is global: the files list is
 * read under files_mutex, and the fixture stops the run and empties the list after a test. Beyond
 * plain trees, tests press on the concurrent side with many walkers, a full ring, scarce
 * descriptors, directories swapped during the walk, and restarts or stops at arbitrary moments.
 */
#include "index/indexing.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "index/file_index.hpp"
#include "sys/fd.hpp"
#include "temp_tree.hpp"

namespace {

// Bounds the wait, so a hung run becomes a test failure and does not block the whole suite.
constexpr auto KYV_TEST_RUN_LIMIT = std::chrono::seconds(60);
constexpr auto KYV_TEST_POLL = std::chrono::milliseconds(1);

class IndexingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without the status phase a run needs no git and its entries keep a space as status; the
        // one test about that phase turns it on itself.
        indexing_status_phase_enabled.store(false);
        indexing_worker_override.store(0);
        sort_mode.store(SORT_NAME);
    }
    void TearDown() override
    {
        // Stopping comes before the reset so that no walker is still adding entries while the list
        // is emptied.
        kyv_stop_indexing();
        kyv_reset_files("");
        indexing_worker_override.store(0);
    }

    // Waits until the current run reports itself complete.
    static bool wait_complete()
    {
        auto deadline = std::chrono::steady_clock::now() + KYV_TEST_RUN_LIMIT;
        // Relies on a restart having cleared the flag before it returns; otherwise the flag of the
        // previous run would end the wait at once.
        while (!indexing_complete.load()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(KYV_TEST_POLL);
        }
        return true;
    }

    // One complete run in dir with n walkers (0: the machine's count); the paths, sorted.
    static std::vector<std::string> index_of(const std::string& dir, int n = 0)
    {
        // The run indexes the current directory, which is why its paths begin with "./".
        ScopedChdir in(dir);
        indexing_worker_override.store(n);
        kyv_restart_indexing();
        // ASSERT cannot be used in a function that returns a value, so a timeout is recorded here
        // and whatever was indexed is still returned.
        EXPECT_TRUE(wait_complete());
        return paths();
    }

    static std::vector<std::string> paths()
    {
        std::vector<std::string> out;
        std::scoped_lock lock(files_mutex);
        for (int i = 0; i < file_count; i++)
            out.push_back(files[i].path);
        // Walkers finish in no fixed order and the index has an order of its own, so sorting here
        // lets tests compare just which paths exist.
        std::sort(out.begin(), out.end());
        return out;
    }

    // The lock is gone once this returns, so callers use the pointer only after a completed run
    // and before the next one starts.
    static const FileEntry* find(const std::string& path)
    {
        std::scoped_lock lock(files_mutex);
        for (int i = 0; i < file_count; i++)
            if (path == files[i].path)
                return &files[i];
        return nullptr;
    }
};

std::vector<std::string> sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

TEST_F(IndexingTest, EmptyDirectoryCompletes)
{
    TempTree tree;
    EXPECT_TRUE(index_of(tree.root()).empty());
    EXPECT_TRUE(indexing_started.load());
    EXPECT_STREQ(index_root, tree.root().c_str());
}

TEST_F(IndexingTest, EveryPathOnceWhateverTheWalkers)
{
    TempTree tree({"a/b/c/deep.txt", "a/b/sib.md", "a/top.c", "Zed/x", ".config/app/rc", ".bashrc",
                   "ENV/kept", "Venv/kept", "Node_modules/kept", "GIT/kept",
                   // excluded, as directories and as files, with everything inside
                   ".git/HEAD", "node_modules/pkg/index.js", ".venv/bin/python", "venv/lib/x",
                   "env/y", "a/b/env", "a/.git", "a/node_modules", "a/venv", "a/.venv",
                   "empty/"});
    // Excluded names match exactly: ENV, Venv and GIT stay while env, venv and .git go, at any
    // depth and also as plain files. Directories have entries of their own, even when empty.
    const std::vector<std::string> expected = sorted({
        "./a", "./a/b", "./a/b/c", "./a/b/c/deep.txt", "./a/b/sib.md", "./a/top.c", "./Zed",
        "./Zed/x", "./.config", "./.config/app", "./.config/app/rc", "./.bashrc", "./ENV",
        "./ENV/kept", "./Venv", "./Venv/kept", "./Node_modules", "./Node_modules/kept", "./GIT",
        "./GIT/kept", "./empty"});
    for (int n : {1, 2, 8})
        EXPECT_EQ(index_of(tree.root(), n), expected) << n << " walkers";
    const FileEntry* dir = find("./a/b");
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(dir->is_dir, 1);
    const FileEntry* file = find("./a/top.c");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->is_dir, 0);
    EXPECT_EQ(file->git_status, ' ');
}

TEST_F(IndexingTest, IndexEndsSortedDirectoriesFirst)
{
    TempTree tree({"b.txt", "A/x", "c/y", "a.txt"});
    index_of(tree.root());
    std::vector<std::string> in_order;
    {
        std::scoped_lock lock(files_mutex);
        for (int i = 0; i < file_count; i++)
            in_order.push_back(files[i].path);
    }
    // Directories lead, then files by whole path without regard to case: ./a.txt precedes ./A/x
    // because the first difference is '.' against '/', and '.' has the lower code.
    EXPECT_EQ(in_order,
              (std::vector<std::string>{"./A", "./c", "./a.txt", "./A/x", "./b.txt", "./c/y"}));
}

TEST_F(IndexingTest, SymbolicLinks)
{
    TempTree tree({"real/inside.txt", "file.txt"});
    tree.link("real", "to-dir");
    tree.link("file.txt", "to-file");
    tree.link("missing", "dangling");
    tree.link("loop-b", "loop-a");
    tree.link("loop-a", "loop-b");
    tree.link("self", "self");
    tree.link("real/../file.txt", "through-dir");
    // Links that resolve are listed but not entered, hence no ./to-dir/inside.txt. The dangling
    // one, the two that point at each other and the one to itself resolve to nothing and are left
    // out.
    EXPECT_EQ(index_of(tree.root(), 4),
              sorted({"./real", "./real/inside.txt", "./file.txt", "./to-dir", "./to-file",
                      "./through-dir"}));
    const FileEntry* link = find("./to-dir");
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->is_dir, 0);
    EXPECT_TRUE(link->is_link);
    EXPECT_EQ(link->size, 4);  // the length of the link's text
}

TEST_F(IndexingTest, UnreadableDirectoryHasEntryOnly)
{
    // Permission bits do not keep root from reading a directory, so the case cannot be set up
    // there.
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads any directory";
    TempTree tree({"locked/secret", "open/ok"});
    ASSERT_EQ(chmod(tree.path("locked").c_str(), 0), 0);
    EXPECT_EQ(index_of(tree.root()), sorted({"./locked", "./open", "./open/ok"}));
}

// A chain of long directory names below root, created relative to each other (the full
// names grow past what path-based calls accept); removed again by the destructor.
class DeepChain {
public:
    DeepChain(const std::string& root, int links, size_t name_len) : root_(root)
    {
        // fd is the directory being filled. Each round adds a file f and the next directory to it,
        // then steps down, so no call sees more than one name.
        int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int i = 0; i < links; i++) {
            std::string name = std::to_string(i) + std::string(name_len, 'd');
            mkdirat(fd, name.c_str(), 0755);
            close(openat(fd, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
            names_.push_back(name);
            int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            close(fd);
            fd = next;
        }
        // 250 bytes stay below the usual limit of 255 for a single name, so what is too long here
        // is the path and not the name.
        std::string tail = std::string(250, 't');
        close(openat(fd, tail.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        close(fd);
    }
    ~DeepChain()
    {
        // Walk down, then remove from the bottom up through descriptors.
        std::vector<int> fds{open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
        // fds[0] is the root and fds[i + 1] the directory names_[i] inside fds[i].
        for (const std::string& name : names_)
            fds.push_back(openat(fds.back(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        unlinkat(fds.back(), std::string(250, 't').c_str(), 0);
        // A directory must be empty to be removed. The deepest holds just the tail file, removed
        // above; each step then removes a directory and the f beside it, which empties the next
        // one up. The test before the decrement keeps the unsigned index from wrapping below zero.
        for (size_t i = names_.size(); i-- > 0;) {
            close(fds[i + 1]);
            unlinkat(fds[i], names_[i].c_str(), AT_REMOVEDIR);
            unlinkat(fds[i], "f", 0);
        }
        close(fds[0]);
    }
    // Every path the chain holds, run-relative, in full (some longer than any buffer).
    std::vector<std::string> paths() const
    {
        std::vector<std::string> out;
        std::string dir = ".";
        for (const std::string& name : names_) {
            out.push_back(dir + "/f");
            dir += "/" + name;
            out.push_back(dir);
        }
        out.push_back(dir + "/" + std::string(250, 't'));
        return out;
    }

private:
    std::string root_;
    std::vector<std::string> names_;
};

TEST_F(IndexingTest, LongPathsFollowTheResolutionRule)
{
    // Declared before the chain, so the chain is destroyed first and has taken its long paths away
    // when the tree goes.
    TempTree tree;
    // Thirty links of 200 bytes: paths pass 4095 bytes both relative and absolute.
    DeepChain chain(tree.root(), 30, 200);
    std::vector<std::string> expected;
    // The absolute form replaces the leading dot with the root, hence the minus one below: "./f"
    // has 3 bytes and becomes the root plus the 2 bytes of "/f".
    size_t root_len = tree.root().size();
    for (std::string p : chain.paths()) {
        if (p.size() > KYV_PATH_MAX - 1)
            continue;  // cut: the cut name names nothing
        // The absolute form (root, slash, path without "./") must fit a path buffer.
        if (root_len + p.size() - 1 > KYV_PATH_MAX - 1)
            continue;
        expected.push_back(p);
    }
    // These two checks keep the test meaningful: a fair number of paths must fit and at least one
    // must not.
    ASSERT_GT(expected.size(), 20u);
    ASSERT_LT(expected.size(), chain.paths().size());
    std::vector<std::string> got = index_of(tree.root(), 3);
    EXPECT_EQ(got, sorted(expected));
    for (const std::string& p : got)
        EXPECT_LE(p.size(), static_cast<size_t>(KYV_PATH_MAX - 1));
}

TEST_F(IndexingTest, MoreDirectoriesPendingThanTheRingHolds)
{
    TempTree tree;
    constexpr int siblings = 3000;
    std::vector<std::string> expected;
    for (int i = 0; i < siblings; i++) {
        std::string d = "d" + std::to_string(i);
        tree.add(d + "/sub/leaf");
        expected.push_back("./" + d);
        expected.push_back("./" + d + "/sub");
        expected.push_back("./" + d + "/sub/leaf");
    }
    std::sort(expected.begin(), expected.end());
    // With one walker nobody else drains the ring, so that walker has to cope with a full ring
    // itself; with eight, several may meet the full ring together.
    for (int n : {1, 8})
        EXPECT_EQ(index_of(tree.root(), n), expected) << n << " walkers";
}

TEST_F(IndexingTest, ADirectorySwappedForALinkIsNeverReadThrough)
{
    // ./d and ./d_link trade places again and again (one rename, so each name is always
    // either the real directory or a link to the outside tree). Whatever the moment a
    // walker opens ./d/subN, nothing of the outside tree may reach the index.
    TempTree tree;
    // Both trees use the same sub names, so opening ./d/subN works whichever is in place and a
    // walker gone astray would find outside_only.txt.
    constexpr int subdirs = 24;
    for (int i = 0; i < subdirs; i++) {
        tree.add("in/d/sub" + std::to_string(i) + "/inside.txt");
        tree.add("out/sub" + std::to_string(i) + "/outside_only.txt");
    }
    tree.add("out/outside_top.txt");
    tree.link("../out", "in/d_link");
    const std::string in = tree.path("in");
    std::atomic<bool> done{false};
    std::thread swapper([&] {
        UniqueFd dir(open(in.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // RENAME_EXCHANGE swaps the two names in one step; two plain renames would leave a moment
        // with no ./d at all.
        while (!done.load())
            renameat2(dir.get(), "d", dir.get(), "d_link", RENAME_EXCHANGE);
    });
    // The loop records failures without returning, since leaving the test before the join would
    // destroy a running thread and end the process.
    for (int run = 0; run < 60 && !HasFailure(); run++)
        for (const std::string& path : index_of(in, 8))
            EXPECT_EQ(path.find("outside"), std::string::npos) << "run " << run << ": " << path;
    done.store(true);
    swapper.join();
}

TEST_F(IndexingTest, FewFreeDescriptorsLoseNoEntry)
{
    // More walkers than descriptors left: a walker that finds the table full waits for
    // another to give one back instead of leaving a directory unread.
    TempTree tree;
    constexpr int dirs = 300;
    for (int i = 0; i < dirs; i++)
        for (const char* leaf : {"/a.txt", "/b.txt", "/sub/c.txt"})
            tree.add("t" + std::to_string(i % 10) + "/d" + std::to_string(i) + leaf);
    // A run with descriptors to spare gives the reference: 10 top directories, and for each of the
    // 300 below them the directory, two files, sub and its file, 1510 in all.
    const std::vector<std::string> expected = index_of(tree.root(), 8);
    ASSERT_EQ(expected.size(), static_cast<size_t>(10 + dirs * 5));

    struct rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old_limit), 0);
    // open returns the lowest free number, which shows where the limit has to lie.
    int lowest_free = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lowest_free, 0);
    close(lowest_free);
    // One descriptor for the next run's root, two for its directories.
    struct rlimit low = old_limit;
    // The limit is one more than the highest number allowed: if 7 is the lowest free, a limit of
    // 10 leaves 7, 8 and 9.
    low.rlim_cur = static_cast<rlim_t>(lowest_free + 3);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    // Results are gathered under the low limit and compared after it is lifted, so reporting a
    // mismatch does not run short of descriptors.
    std::vector<std::vector<std::string>> got;
    for (int run = 0; run < 5; run++)
        got.push_back(index_of(tree.root(), 8));
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old_limit), 0);
    for (size_t run = 0; run < got.size(); run++)
        EXPECT_EQ(got[run].size(), expected.size()) << "run " << run;
}

TEST_F(IndexingTest, RestartStormEndsWithTheLastTree)
{
    TempTree first({"one/a", "one/b/c", "shared", "x/y/z/w"});
    TempTree second({"two/a", "two/b", "other/thing", "q"});
    for (int i = 0; i < 40; i++) {
        first.add("one/many/f" + std::to_string(i));
        second.add("two/lots/g" + std::to_string(i));
    }
    // Undisturbed runs give the reference for both trees.
    const std::vector<std::string> want_first = index_of(first.root());
    const std::vector<std::string> want_second = index_of(second.root());
    ASSERT_FALSE(want_first.empty());
    ASSERT_FALSE(want_second.empty());

    // The fixed seed repeats the same choices of tree, walkers and pauses; the interleaving of
    // threads still varies.
    std::mt19937 rng(12345);
    constexpr int restarts = 300;
    bool last_second = false;
    for (int i = 0; i < restarts; i++) {
        last_second = rng() % 2;
        // This goes out of scope at the end of the round, often while the run is still walking, so
        // a run has to hold on to its root and not depend on the current directory later.
        ScopedChdir in(last_second ? second.root() : first.root());
        indexing_worker_override.store(1 + static_cast<int>(rng() % 8));
        kyv_restart_indexing();
        for (unsigned spin = rng() % 3000; spin > 0; spin--)
            std::this_thread::yield();
    }
    // The last restart alone counts: an entry left over from an earlier run on the other tree
    // would show in the comparison.
    ASSERT_TRUE(wait_complete());
    EXPECT_EQ(paths(), last_second ? want_second : want_first);
    EXPECT_STREQ(index_root, (last_second ? second : first).root().c_str());
}

TEST_F(IndexingTest, StopAtAnyMomentReturns)
{
    TempTree tree;
    for (int i = 0; i < 200; i++)
        tree.add("d" + std::to_string(i % 20) + "/e" + std::to_string(i));
    ScopedChdir in(tree.root());
    // Stopping must also work when there is nothing to stop.
    kyv_stop_indexing();  // no run yet
    for (int i = 0; i < 50; i++) {
        kyv_start_indexing();
        if (i % 2)
            kyv_restart_indexing();
        kyv_stop_indexing();
        // The second stop finds the thread already joined and must simply return.
        kyv_stop_indexing();
        EXPECT_FALSE(indexing_thread.joinable());
    }
    // A run after stops still indexes everything.
    kyv_start_indexing();
    ASSERT_TRUE(wait_complete());
    // 20 directories d0 to d19 and 200 files.
    EXPECT_EQ(paths().size(), 220u);
}

TEST_F(IndexingTest, RingHelpers)
{
    // A finished run leaves the ring idle and the run not stopping.
    TempTree tree;
    index_of(tree.root());
    ASSERT_TRUE(kyv_enqueue_dir("./a"));
    ASSERT_TRUE(kyv_enqueue_dir("./b"));
    EXPECT_EQ(queue_count, 2);
    // Enqueuing counts the directory as outstanding work straight away, though no walker has taken
    // it yet.
    EXPECT_EQ(active_workers, 2);
    char* a = kyv_dequeue_dir();
    EXPECT_STREQ(a, "./a");
    // The dequeued string belongs to the caller.
    std::free(a);
    // One entry, ./b, is still queued, so KYV_QUEUE_SIZE - 1 more fill the ring exactly.
    for (int i = 1; i < KYV_QUEUE_SIZE; i++)
        ASSERT_TRUE(kyv_enqueue_dir("./more"));
    EXPECT_FALSE(kyv_enqueue_dir("./full"));  // the caller keeps it
    EXPECT_EQ(queue_count, KYV_QUEUE_SIZE);
    kyv_stop_indexing();  // frees what is pending
    EXPECT_EQ(queue_count, 0);
    std::scoped_lock lock(queue_mutex);
    // The entries were queued by hand with no walker to finish them, so the count is cleared here
    // for the tests that follow.
    active_workers = 0;
}

TEST_F(IndexingTest, StatusPhaseRunsAfterTheSortAndStopsWithTheRun)
{
    TempTree repo({"tracked.txt", "new.txt"});
    // The identity is given on the command line so that the commit works on a machine with no git
    // configuration.
    std::string init = "cd '" + repo.root() + "' && git init -q . && git add tracked.txt && " +
                       "git -c user.name=t -c user.email=t@t commit -qm t";
    ASSERT_EQ(std::system(init.c_str()), 0);
    for (int i = 0; i < 150; i++)
        repo.add("many/u" + std::to_string(i));
    indexing_status_phase_enabled.store(true);
    ScopedChdir in(repo.root());
    // Restarts that land inside the status phase end its git children and do not hang.
    for (int i = 0; i < 5; i++) {
        kyv_restart_indexing();
        // Waits until a path is listed or the run is over, so the next restart can land in the
        // walk, the sort or the status phase.
        while (!indexing_complete.load() && paths().empty())
            std::this_thread::yield();
    }
    kyv_restart_indexing();
    ASSERT_TRUE(wait_complete());
    const FileEntry* untracked = find("./new.txt");
    ASSERT_NE(untracked, nullptr);
    EXPECT_EQ(untracked->git_status, '?');
    const FileEntry* clean = find("./tracked.txt");
    ASSERT_NE(clean, nullptr);
    // A space is also what entries have without the status phase, so it is the '?' above that
    // proves the phase ran.
    EXPECT_EQ(clean->git_status, ' ');
}

TEST(IndexingWorkers, CountFromUsableProcessors)
{
    // Counts from 2 to 16 are used as they are and larger ones are capped at 16. One processor,
    // like a count of zero or below, gives four walkers.
    const std::map<long, int> table = {{-1, 4}, {0, 4}, {1, 4}, {2, 2}, {3, 3}, {5, 5},
                                       {8, 8}, {9, 9}, {15, 15}, {16, 16},
                                       {17, 16}, {64, 16}, {1024, 16}};
    for (const auto& [online, workers] : table)
        EXPECT_EQ(kyv_worker_count(online), workers) << online;
}

}  // namespace
