/*
 * Checks the global file index: records are appended in batches, sorted by name, size or date, and
 * dropped by a reset, while counters tell readers what changed. The tests build records from short
 * descriptions, append them, run either the plain sort or the end-of-walk sort, and compare the
 * resulting order. Several of them append, press the sort key or hold files_mutex from another
 * thread or from a hook, since the end-of-walk sort must cope with both. Index and sort mode
 * outlive a test, so the fixture resets them before and after it.
 */
#include "index/file_index.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "index/index_sort.hpp"
#include "temp_tree.hpp"

namespace {

// Describes a record by the few stat fields that matter to the index; the fixture turns it into a
// struct stat, so no file has to exist.
struct Spec {
    const char* path;
    int is_dir;
    int64_t size;
    int64_t mtime;
    bool is_link;
};

class FileIndexTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kyv_reset_files("/root/of/test");
        sort_mode.store(SORT_NAME);
    }
    void TearDown() override
    {
        kyv_reset_files("");
        sort_mode.store(SORT_NAME);
    }

    EntryArena arena;

    FileEntry make(const Spec& job)
    {
        FileEntry entry;
        kyv_make_entry(&entry, arena, job.path, std::strlen(job.path), stat_of(job));
        return entry;
    }

    static struct stat stat_of(const Spec& job)
    {
        struct stat st {};
        // The link flag is tested first and wins over is_dir, as lstat reports a link to a
        // directory as a link. Only the file type is set, without permission bits.
        st.st_mode = job.is_link ? S_IFLNK : job.is_dir ? S_IFDIR : S_IFREG;
        st.st_size = job.size;
        st.st_mtim.tv_sec = job.mtime;
        return st;
    }

    void add(const std::vector<Spec>& specs)
    {
        std::vector<TestEntry> entries;
        for (const Spec& s : specs)
            entries.push_back({s.path, stat_of(s)});
        kyv_test_add_entries(entries);
    }

    std::vector<std::string> paths()
    {
        // Takes files_mutex itself, so the tests call it without holding the lock.
        std::scoped_lock lock(files_mutex);
        std::vector<std::string> out;
        for (int i = 0; i < file_count; i++)
            out.push_back(files[i].path);
        return out;
    }
};

TEST_F(FileIndexTest, RecordsNeverMoveWhileTheIndexGrows)
{
    // A scan outside the lock reads the records it saw while walkers append: growing the
    // index must leave every record where it was.
    add({{"./first", 0, 0, 0, false}});
    // Keeps plain addresses from before the growth. Comparing pointers later, not text, is what
    // would reveal a reallocation.
    const FileEntry* base = files;
    const char* first_path = files[0].path;
    std::vector<Spec> specs(KYV_BATCH_SIZE, Spec{"./f", 0, 0, 0, false});
    for (int i = 0; i < 2000; i++)
        add(specs);
    EXPECT_EQ(file_count, 1 + 2000 * KYV_BATCH_SIZE);
    EXPECT_GE(file_capacity, file_count);
    EXPECT_EQ(files, base);
    EXPECT_EQ(files[0].path, first_path);
    EXPECT_STREQ(files[0].path, "./first");

    // After a reset the index has no room at all and has to grow again from nothing.
    kyv_reset_files("/r");
    EXPECT_EQ(file_capacity, 0);
    add(std::vector<Spec>(5, Spec{"./g", 0, 0, 0, false}));
    EXPECT_EQ(file_count, 5);
    EXPECT_GE(file_capacity, 5);
}

TEST_F(FileIndexTest, EmptyBatchTakesNoLock)
{
    uint64_t before = index_generation;
    std::promise<void> appended;
    std::future<void> done = appended.get_future();
    std::thread append;
    {
        // An append that takes the lock waits here until the deadline fails the test.
        std::scoped_lock held(files_mutex);
        // The wait is limited, so an append that blocks on the mutex gives a failure and not a
        // hang. The block then ends, the mutex is released and the thread can still be joined.
        append = std::thread([&] {
            kyv_add_files_batch(nullptr, 0);
            appended.set_value();
        });
        // EXPECT and not ASSERT: returning here would destroy a thread that was not joined, which
        // ends the program.
        EXPECT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready)
            << "an empty batch waited for files_mutex";
    }
    append.join();
    std::scoped_lock lock(files_mutex);
    EXPECT_EQ(file_count, 0);
    EXPECT_EQ(files, nullptr);
    EXPECT_EQ(index_generation, before);
}

TEST_F(FileIndexTest, EntryFields)
{
    FileEntry plain = make({"./docs/notes.txt", 0, 42, 1700000000, false});
    EXPECT_STREQ(plain.path, "./docs/notes.txt");
    // Compares the two addresses, not the characters they point to.
    EXPECT_EQ(plain.lower_path, plain.path);  // no capitals: the bytes are shared
    EXPECT_EQ(plain.size, 42);
    EXPECT_EQ(plain.mtime, 1700000000);
    EXPECT_EQ(plain.is_dir, 0);
    EXPECT_EQ(plain.git_status, ' ');
    EXPECT_FALSE(plain.is_link);
    EXPECT_EQ(plain.path_len, 16);

    FileEntry mixed = make({"./Docs/README.md", 1, 0, 0, false});
    EXPECT_STREQ(mixed.path, "./Docs/README.md");
    EXPECT_STREQ(mixed.lower_path, "./docs/readme.md");
    EXPECT_EQ(mixed.is_dir, 1);

    FileEntry link = make({"./to-dir", 0, 3, 0, true});
    EXPECT_EQ(link.is_dir, 0);
    EXPECT_TRUE(link.is_link);
}

struct OrderCase {
    int mode;
    std::vector<Spec> input;
    std::vector<std::string> expected;
};

TEST_F(FileIndexTest, OrderInEveryModeKeepsDirectoriesFirst)
{
    // By name, "./a.txt" precedes "./a/z.txt" because '.' is one below '/' in ASCII. By size,
    // small comes first, among directories too: dir2 with 10 precedes dir1 with 4096, and the two
    // files of size 5 fall back to their names. By date, new comes first, and "./tia" precedes
    // "./Tie" once case is folded.
    const std::vector<OrderCase> cases = {
        {SORT_NAME,
         {{"./zz", 0, 1, 1, false}, {"./a/z.txt", 0, 1, 1, false}, {"./Zeta/x", 0, 1, 1, false},
          {"./a.txt", 0, 1, 1, false}, {"./b", 1, 1, 1, false}, {"./A", 1, 1, 1, false}},
         {"./A", "./b", "./a.txt", "./a/z.txt", "./Zeta/x", "./zz"}},
        {SORT_NAME,
         {{"./m", 0, 0, 0, false}, {"./link-to-dir", 0, 7, 0, true}, {"./d", 1, 0, 0, false}},
         {"./d", "./link-to-dir", "./m"}},
        {SORT_SIZE,
         {{"./big", 0, 900, 0, false}, {"./b-same", 0, 5, 0, false}, {"./a-same", 0, 5, 0, false},
          {"./dir2", 1, 10, 0, false}, {"./dir1", 1, 4096, 0, false},
          {"./link", 0, 1, 0, true}},
         {"./dir2", "./dir1", "./link", "./a-same", "./b-same", "./big"}},
        {SORT_DATE,
         {{"./old", 0, 0, 100, false}, {"./new", 0, 0, 300, false}, {"./Tie", 0, 0, 200, false},
          {"./tia", 0, 0, 200, false}, {"./d", 1, 0, 1, false}},
         {"./d", "./new", "./tia", "./Tie", "./old"}},
    };
    for (const OrderCase& c : cases) {
        // Both sorts start from the same unsorted input and must agree.
        for (bool copy_sort : {false, true}) {
            kyv_reset_files("/r");
            sort_mode.store(c.mode);
            add(c.input);
            if (copy_sort)
                EXPECT_TRUE(kyv_sort_files_at_walk_end());
            else
                kyv_sort_files();
            EXPECT_EQ(paths(), c.expected) << "mode " << c.mode << " copy " << copy_sort;
        }
    }
}

TEST_F(FileIndexTest, CompareFoldsOnlyAsciiLetters)
{
    FileEntry upper = make({"./ABC", 0, 0, 0, false});
    FileEntry lower = make({"./abc", 0, 0, 0, false});
    // Names that differ only in case compare as equal, so a sort promises no order between them.
    EXPECT_EQ(kyv_compare_files(&upper, &lower), 0);
    // Bytes from 0x80 up sort above every ASCII byte.
    FileEntry high = make({"./\xc3\xa9", 0, 0, 0, false});
    // Holds only if bytes are compared as unsigned; as a signed char, 0xc3 is negative and would
    // sort before 'z'.
    FileEntry z = make({"./z", 0, 0, 0, false});
    EXPECT_LT(kyv_compare_files(&z, &high), 0);
}

TEST_F(FileIndexTest, LargeSortMatchesReferenceOrder)
{
    // Enough records for the sort to split over threads; several modes and many ties.
    constexpr int count = 60000;
    // 97 and 5000 share no factor, so the 60000 names are distinct, while the 17 sizes and 23
    // dates below repeat often and leave the name to decide. The LL is needed because 60000 *
    // 104729 overflows an int.
    std::vector<std::string> names;
    for (int i = 0; i < count; i++)
        names.push_back("./d" + std::to_string((i * 7919) % 97) + "/F" +
                        std::to_string((i * 104729LL) % 5000));
    for (int mode : {SORT_NAME, SORT_SIZE, SORT_DATE}) {
        kyv_reset_files("/r");
        sort_mode.store(mode);
        std::vector<FileEntry> batch;
        for (int i = 0; i < count; i++) {
            Spec s{names[i].c_str(), i % 13 == 0, (i * 31) % 17, (i * 17) % 23, false};
            batch.push_back(make(s));
        }
        std::vector<FileEntry> reference = batch;
        std::sort(reference.begin(), reference.end(), [mode](const FileEntry& a, const FileEntry& b) {
            return kyv_compare_files_in_mode(&a, &b, mode) < 0;
        });
        kyv_add_files_batch(batch.data(), count);
        ASSERT_TRUE(kyv_sort_files_at_walk_end());
        std::scoped_lock lock(files_mutex);
        ASSERT_EQ(file_count, count);
        // Compared with the sort's own rule against a single-threaded std::sort of the same
        // records.
        for (int i = 0; i < count; i++)
            ASSERT_EQ(kyv_compare_files_in_mode(&files[i], &reference[i], mode), 0) << i;
    }
}

TEST_F(FileIndexTest, CopySortKeepsAppendsMadeMeanwhile)
{
    // Batches arriving while the copy is sorted must never be lost by the swap.
    std::vector<FileEntry> first;
    std::vector<std::string> names;
    for (int i = 0; i < 40000; i++)
        names.push_back("./n" + std::to_string(40000 - i));
    for (const std::string& n : names)
        first.push_back(make({n.c_str(), 0, 0, 0, false}));
    kyv_add_files_batch(first.data(), static_cast<int>(first.size()));
    std::thread appender([] {
        // The thread fills an arena of its own and does not share the fixture's.
        EntryArena own;
        struct stat st {};
        st.st_mode = S_IFREG;
        for (int i = 0; i < 50; i++) {
            FileEntry e;
            kyv_make_entry(&e, own, "./late", 6, st);
            kyv_add_files_batch(&e, 1);
        }
    });
    ASSERT_TRUE(kyv_sort_files_at_walk_end());
    appender.join();
    EXPECT_EQ(file_count, 40050);
    // Late records may stand behind the sorted part, so one more sort is needed before the order
    // can be checked. The 50 of them share a path, hence "less or equal" below.
    kyv_sort_files();
    std::scoped_lock lock(files_mutex);
    for (int i = 1; i < file_count; i++)
        ASSERT_LE(kyv_compare_files(&files[i - 1], &files[i]), 0);
}

// Ctrl-V as the interface does it: the next mode, then a sort by it.
void kyv_press_ctrl_v()
{
    // Steps through the three modes and back to the first. Load and store are separate steps, so
    // only one thread at a time may press.
    sort_mode.store((sort_mode.load() + 1) % 3);
    kyv_sort_files();
}

// The hook is a plain function without captures, so what it sees is kept in globals.
std::vector<std::string> hook_seen_before;
std::vector<std::string> hook_seen_after;
int hook_calls = 0;

std::vector<std::string> kyv_locked_paths()
{
    // The hook can take files_mutex here because the sort does not hold it while its keys are out.
    std::scoped_lock lock(files_mutex);
    std::vector<std::string> out;
    for (int i = 0; i < file_count; i++)
        out.push_back(files[i].path);
    return out;
}

// Two Ctrl-V presses while the end-of-walk sort has its keys out: records must not move.
void kyv_press_twice_during_sort()
{
    // Only the first call presses. Pressing on every pass would change the mode each time, and the
    // sort would have to start over again and again.
    if (hook_calls++ > 0)
        return;
    hook_seen_before = kyv_locked_paths();
    kyv_press_ctrl_v();
    kyv_press_ctrl_v();
    hook_seen_after = kyv_locked_paths();
}

TEST_F(FileIndexTest, CtrlVDuringEndSortWaitsForItAndWins)
{
    add({{"./b", 0, 1, 30, false}, {"./c", 0, 3, 10, false}, {"./a", 0, 2, 20, false},
         {"./d", 1, 9, 0, false}});
    // The counter is global and may still hold the calls of an earlier run.
    hook_calls = 0;
    index_end_sort_hook.store(kyv_press_twice_during_sort);
    uint64_t sorts = index_sort_generation;
    bool done = kyv_sort_files_at_walk_end();
    // Cleared before the first ASSERT, so that a failure here does not leave the hook installed
    // for later tests.
    index_end_sort_hook.store(nullptr);
    ASSERT_TRUE(done);
    EXPECT_EQ(hook_seen_after, hook_seen_before);
    EXPECT_EQ(sort_mode.load(), SORT_DATE);
    // The second pass, by the mode pressed last, is the one that moved the records.
    EXPECT_EQ(hook_calls, 2);
    // One step for the whole episode: neither the presses nor the outdated first pass moved any
    // records.
    EXPECT_EQ(index_sort_generation, sorts + 1);
    EXPECT_EQ(paths(), (std::vector<std::string>{"./d", "./b", "./a", "./c"}));
    // Once the end-of-walk sort is over, Ctrl-V sorts at once again.
    kyv_press_ctrl_v();
    EXPECT_EQ(paths(), (std::vector<std::string>{"./d", "./a", "./b", "./c"}));
}

TEST_F(FileIndexTest, CtrlVRacingEndSortEndsInLastMode)
{
    // Presses land before, during or after the sort; the order is the last mode's anyway.
    constexpr int count = 50000;
    // 7919 and 50000 share no factor, so the numbers 0 to 49999 each occur once in mixed order.
    // With no two names alike, the final check can ask for strictly ascending records.
    std::vector<std::string> names;
    for (int i = 0; i < count; i++)
        names.push_back("./p" + std::to_string((i * 7919) % count));
    std::vector<FileEntry> batch;
    for (int i = 0; i < count; i++)
        batch.push_back(make({names[i].c_str(), i % 11 == 0, (i * 31) % 101, (i * 17) % 97,
                              false}));
    kyv_add_files_batch(batch.data(), count);
    constexpr int presses = 20;
    std::thread sorter([] { EXPECT_TRUE(kyv_sort_files_at_walk_end()); });
    for (int i = 0; i < presses; i++) {
        kyv_press_ctrl_v();
        std::this_thread::yield();
    }
    sorter.join();
    int mode = sort_mode.load();
    // Starting from name order, 20 presses leave 20 % 3 = 2.
    EXPECT_EQ(mode, presses % 3);
    std::scoped_lock lock(files_mutex);
    ASSERT_EQ(file_count, count);
    for (int i = 1; i < count; i++)
        ASSERT_LT(kyv_compare_files_in_mode(&files[i - 1], &files[i], mode), 0) << i;
}

TEST_F(FileIndexTest, CancelledCopySortLeavesIndex)
{
    add({{"./b", 0, 0, 0, false}, {"./a", 0, 0, 0, false}});
    // Set before the call, so the sort finds itself cancelled from the start and must leave the
    // records in the order they were added.
    std::atomic<bool> cancel{true};
    EXPECT_FALSE(kyv_sort_files_at_walk_end(&cancel));
    EXPECT_EQ(paths(), (std::vector<std::string>{"./b", "./a"}));
}

TEST_F(FileIndexTest, ToLowerFoldsAsciiOnly)
{
    EXPECT_EQ(kyv_to_lower(nullptr), nullptr);
    // '@' and '[' stand right beside A to Z, and '`' and '{' right beside a to z, so a range that
    // is off by one shows up. Bytes from 0x80 up pass through unchanged.
    char* out = kyv_to_lower("AbZ@[`{ \xc3\x89\xc0\xff/Q");
    EXPECT_STREQ(out, "abz@[`{ \xc3\x89\xc0\xff/q");
    std::free(out);
}

TEST_F(FileIndexTest, ResetEmptiesAndRecordsRoot)
{
    add({{"./x", 0, 0, 0, false}});
    // The counters run on from test to test, so only differences are compared.
    uint64_t resets = index_reset_generation;
    kyv_reset_files("/new/root");
    EXPECT_EQ(files, nullptr);
    EXPECT_EQ(file_count, 0);
    EXPECT_EQ(file_capacity, 0);
    EXPECT_STREQ(index_root, "/new/root");
    EXPECT_EQ(index_reset_generation, resets + 1);
    EntryArena fresh;  // the old arena's chunk went with the reset
    struct stat st {};
    FileEntry e;
    kyv_make_entry(&e, fresh, "./y", 3, st);
    kyv_add_files_batch(&e, 1);
    EXPECT_EQ(paths(), std::vector<std::string>{"./y"});
    EXPECT_GE(file_capacity, 1);
}

TEST_F(FileIndexTest, GenerationsMoveWithTheirEvents)
{
    uint64_t g = index_generation, s = index_sort_generation, r = index_reset_generation;
    add({{"./x", 0, 0, 0, false}});
    EXPECT_GT(index_generation, g);
    // An append changes the content but not the order of existing records, so the sort counter
    // stays. The sort below moves both counters, and neither event counts as a reset.
    EXPECT_EQ(index_sort_generation, s);
    g = index_generation;
    kyv_sort_files();
    EXPECT_GT(index_generation, g);
    EXPECT_GT(index_sort_generation, s);
    EXPECT_EQ(index_reset_generation, r);
}

TEST_F(FileIndexTest, FreeLeavesNothingToRead)
{
    add({{"./x", 0, 0, 0, false}});
    // TearDown() resets the index once more afterwards, so a reset must also work on a freed
    // index.
    kyv_free_files();
    EXPECT_EQ(files, nullptr);
    EXPECT_EQ(file_count, 0);
}

TEST_F(FileIndexTest, ManyArenaChunks)
{
    // Strings keep their address across resizes, over several arena chunks.
    std::string long_name = "./" + std::string(4000, 'q');
    std::vector<const char*> seen;
    for (int i = 0; i < 600; i++) {
        FileEntry e = make({long_name.c_str(), 0, 0, 0, false});
        seen.push_back(e.path);
        kyv_add_files_batch(&e, 1);
    }
    std::scoped_lock lock(files_mutex);
    for (int i = 0; i < file_count; i++) {
        // The address is checked before the text: the same characters at a new place would also be
        // a failure, since readers keep these pointers.
        ASSERT_EQ(files[i].path, seen[i]);
        ASSERT_EQ(std::string(files[i].path), long_name);
    }
}

}  // namespace
