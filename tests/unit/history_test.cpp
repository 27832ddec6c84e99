/*
 * Exercises the search history as a cycle of load, recall, add and save against a real
 * .kyv_history in a temporary home directory. The table and the recall position are globals, so
 * the fixture resets them before a test and points HOME at its own tree. Tests write the file,
 * call the history functions as the interface would, then compare the table or the bytes left on
 * disk. The later ones cover what must leave the file alone: a missing HOME, a failed write, odd
 * file types, a read-only mode and another user's link.
 */
#include "state/history.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "temp_tree.hpp"

namespace {

// Members are built in the order they are declared, so home has to stay first: both the HOME
// setting and the file path are taken from it.
class HistoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        history_count = 0;
        // Minus one means nothing recalled yet; the first recall then lands on slot 0.
        history_index = -1;
    }

    TempTree home;
    ScopedEnv home_env{"HOME", home.root().c_str()};
    const std::string file = home.path(".kyv_history");

    void write_file(const std::string& content) { home.add(".kyv_history", content); }

    // Gives the file form of a table, one line feed after each entry, so the same lists serve as
    // input and as expected content.
    static std::string lines_of(const std::vector<std::string>& lines)
    {
        std::string text;
        for (const auto& line : lines)
            text += line + "\n";
        return text;
    }

    static std::vector<std::string> table()
    {
        return std::vector<std::string>(search_history, search_history + history_count);
    }

    // What the interface does when it ends with this search line.
    static void quit_with(const char* query)
    {
        // An empty query skips the save as well as the add, so quitting that way neither creates
        // nor rewrites the file.
        if (query[0] != '\0') {
            kyv_add_to_history(query);
            kyv_save_history();
        }
    }
};

TEST_F(HistoryTest, WithoutAFileRecallDoesNothingAndQuittingCreatesIt)
{
    kyv_load_history();
    char query[256] = "typed";
    kyv_recall_history(query);
    EXPECT_STREQ(query, "typed");
    EXPECT_EQ(history_index, -1);

    quit_with("main");
    EXPECT_EQ(kyv_read_file(file), "main\n");
}

TEST_F(HistoryTest, AddingMovesToTheFrontAndDropsTheOldest)
{
    struct Case {
        std::vector<std::string> before;
        const char* query;
        std::vector<std::string> after;
    };
    const std::vector<std::string> ten = {"e0", "e1", "e2", "e3", "e4",
                                          "e5", "e6", "e7", "e8", "e9"};
    // A query already in the table moves without pushing anything out, so e9 leaves ten entries
    // the same ten; a new one in a full table costs the last, e9. Matching minds case: main does
    // not replace Main.
    const Case cases[] = {
        {{"a", "b", "c"}, "c", {"c", "a", "b"}},
        {{"a", "b", "c"}, "a", {"a", "b", "c"}},
        {ten, "e9", {"e9", "e0", "e1", "e2", "e3", "e4", "e5", "e6", "e7", "e8"}},
        {ten, "new", {"new", "e0", "e1", "e2", "e3", "e4", "e5", "e6", "e7", "e8"}},
        {{"a"}, "notes:md", {"notes:md", "a"}},
        {{"Main"}, "main", {"main", "Main"}},
        // A repeated line of a hand-edited file: only its first copy moves.
        {{"x", "y", "y"}, "y", {"y", "x", "y"}},
    };
    for (const Case& c : cases) {
        history_count = 0;
        write_file(lines_of(c.before));
        kyv_load_history();
        quit_with(c.query);
        EXPECT_EQ(table(), c.after) << c.query;
        EXPECT_EQ(kyv_read_file(file), lines_of(c.after)) << c.query;
    }
}

TEST_F(HistoryTest, LoadsTheFirstTenLinesAndTheNextSaveDropsTheRest)
{
    std::vector<std::string> twelve;
    for (int i = 1; i <= 12; i++)
        twelve.push_back("line" + std::to_string(i));
    write_file(lines_of(twelve));
    kyv_load_history();
    EXPECT_EQ(table(), std::vector<std::string>(twelve.begin(), twelve.begin() + 10));

    // line3 moves from the third slot to the front. The save writes the table alone, so line11 and
    // line12, which were never loaded, vanish from the file.
    quit_with("line3");
    EXPECT_EQ(kyv_read_file(file),
              lines_of({"line3", "line1", "line2", "line4", "line5", "line6", "line7", "line8",
                        "line9", "line10"}));
}

TEST_F(HistoryTest, RecallCyclesThroughTheSlotsWhateverIsTyped)
{
    write_file("s0\ns1\ns2\n");
    kyv_load_history();
    char query[256] = {};
    const char* expected[] = {"s0", "s1", "s2", "s0", "s1"};
    for (const char* want : expected) {
        // Overwriting the query between recalls shows that the next slot depends on history_index
        // and not on the text in the buffer.
        std::strcpy(query, "typed in between");
        kyv_recall_history(query);
        EXPECT_STREQ(query, want);
    }
    // Five recalls from -1 over three slots visit 0, 1, 2, 0, 1.
    EXPECT_EQ(history_index, 1);
}

TEST_F(HistoryTest, LinesLoadAsTyped)
{
    // 255 bytes plus the terminating zero fill the 256-byte query buffer exactly.
    const std::string longest(255, 'q');
    const std::string too_long = std::string(255, 'k') + "dropped tail";
    struct Case {
        std::string content;
        std::vector<std::string> entries;
    };
    const Case cases[] = {
        {"a\n\nb\n", {"a", "", "b"}},        // an empty line is an empty entry
        {"a\nno feed", {"a", "no feed"}},     // the last line may lack its line feed
        {longest + "\nnext\n", {longest, "next"}},
        // A line too long for a slot keeps its first 255 bytes; the rest is skipped.
        {too_long + "\nnext\n", {std::string(255, 'k'), "next"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        write_file(c.content);
        // The count is not reset between these cases, so a load that appended to the table instead
        // of replacing it would fail here.
        kyv_load_history();
        EXPECT_EQ(table(), c.entries) << c.content;
    }
}

TEST_F(HistoryTest, RecallOfAnEmptyEntryEmptiesTheSearchLine)
{
    write_file("\n");
    kyv_load_history();
    char query[256] = "abc";
    kyv_recall_history(query);
    EXPECT_STREQ(query, "");
}

TEST_F(HistoryTest, LongestEntryRoundTrips)
{
    const std::string longest(255, 'r');
    quit_with(longest.c_str());
    EXPECT_EQ(kyv_read_file(file), longest + "\n");
    // Emptying the table first makes sure that the entry compared below came from the file.
    history_count = 0;
    kyv_load_history();
    EXPECT_EQ(table(), std::vector<std::string>{longest});
}

TEST_F(HistoryTest, LoadingAndRecallingLeaveTheFileUntouched)
{
    // Saving this table would show at once: the line of 300 bytes would shrink to 255 and the last
    // line would gain a line feed.
    const std::string content = "b\na\nb\n\n" + std::string(300, 'x') + "\n" + "no feed";
    write_file(content);
    kyv_load_history();
    char query[256] = {};
    kyv_recall_history(query);
    quit_with("");
    EXPECT_EQ(kyv_read_file(file), content);
}

TEST_F(HistoryTest, WithoutHomeNothingIsLoadedOrWritten)
{
    write_file("kept\n");
    // An empty working directory, so that a history file created by a relative name would be
    // noticed.
    TempTree cwd;
    ScopedChdir in(cwd.root());
    ScopedEnv no_home("HOME", nullptr);
    kyv_load_history();
    EXPECT_EQ(history_count, 0);
    quit_with("main");
    struct stat st;
    EXPECT_NE(stat((cwd.root() + "/.kyv_history").c_str(), &st), 0);
    // This is the name that results from joining an empty home path and the file name.
    EXPECT_NE(stat("/.kyv_history", &st), 0);
    EXPECT_EQ(kyv_read_file(file), "kept\n");
}

TEST_F(HistoryTest, AFailedWriteLeavesTheOldFile)
{
    const std::string old_content = "a\nb\nc\n";
    write_file(old_content);
    kyv_load_history();
    // The new content would take 200 + 1 + 6 = 207 bytes, well past the limit of 64 set below.
    const std::string query(200, 'w');
    {
        // Writes past 64 bytes fail for every user, the superuser included.
        rlimit old_limit {};
        getrlimit(RLIMIT_FSIZE, &old_limit);
        rlimit low = old_limit;
        // Lowering the soft limit alone lets the process raise it again afterwards without
        // privileges.
        low.rlim_cur = 64;
        // By default SIGXFSZ ends the process; ignored, it lets the write fail with an error that
        // the code under test can handle. It must be ignored before the limit drops and until the
        // limit is back.
        auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &low);
        quit_with(query.c_str());
        setrlimit(RLIMIT_FSIZE, &old_limit);
        std::signal(SIGXFSZ, old_handler);
    }
    EXPECT_EQ(kyv_read_file(file), old_content);
}

// What is no regular file counts as no file, without waiting for a writer; a huge file gives
// what fits the table and no more.
TEST_F(HistoryTest, OnlyARegularFileIsReadAndOnlyAsMuchAsTheTableHolds)
{
    TempTree elsewhere({"dir/"});
    struct Case {
        const char* what;
        std::vector<std::string> entries;
    };
    const Case cases[] = {
        {"fifo", {}}, {"zero", {}}, {"dir", {}}, {"huge", {std::string(255, '\0')}},
    };
    for (const Case& c : cases) {
        const std::string what = c.what;
        unlink(file.c_str());
        // One of these two calls removes what the previous case left: unlink takes a fifo, link or
        // file, rmdir takes the directory. The other fails and its result does not matter.
        // Unlinking the link leaves /dev/zero alone.
        rmdir(file.c_str());
        if (what == "fifo") {
            ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
        } else if (what == "zero") {
            home.link("/dev/zero", ".kyv_history");
        } else if (what == "dir") {
            home.add(".kyv_history/");
        } else {
            int fd = open(file.c_str(), O_WRONLY | O_CREAT, 0600);
            ASSERT_GE(fd, 0);
            // 8 << 30 is 8 GiB, too large for an int, hence the shift on off_t.
            ASSERT_EQ(ftruncate(fd, off_t{8} << 30), 0);  // sparse zeros, no line feed
            close(fd);
        }
        history_count = 0;
        kyv_load_history();
        std::vector<std::string> got;
        for (int i = 0; i < history_count; i++)
            got.emplace_back(search_history[i], strnlen(search_history[i], 256));
        EXPECT_EQ(got.size(), c.entries.size()) << c.what;
        if (what == "huge") {
            EXPECT_EQ(history_count, 1);
        }
    }
    unlink(file.c_str());
}

TEST_F(HistoryTest, AReadOnlyFileIsKeptAsItIs)
{
    for (mode_t mode : {0444, 0400}) {
        write_file("old\n");
        ASSERT_EQ(chmod(file.c_str(), mode), 0);
        kyv_load_history();
        // Root could write to the file in spite of its mode, and the test does not skip for root,
        // so the save itself has to respect the missing write permission.
        quit_with("new");
        struct stat st {};
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
        EXPECT_EQ(kyv_read_file(file), "old\n") << mode;
        // Makes the file writable again for the next round's write_file.
        chmod(file.c_str(), 0600);
    }
}

// The superuser with another user's HOME: that user's link to a file of the superuser's is
// not followed, so that file is neither shown nor cut to ten lines.
TEST_F(HistoryTest, AnotherUsersLinkLeadsNowhere)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to give a link to another user";
    }
    TempTree root_only;
    std::string twenty;
    for (int i = 1; i <= 20; i++)
        twenty += "secret" + std::to_string(i) + "\n";
    root_only.add("file", twenty);
    ASSERT_EQ(chmod(root_only.path("file").c_str(), 0600), 0);
    home.link(root_only.path("file"), ".kyv_history");
    // lchown changes the owner of the link itself; chown would follow it and give away the target.
    ASSERT_EQ(lchown(file.c_str(), 54321, 54321), 0);

    kyv_load_history();
    EXPECT_EQ(history_count, 0);
    quit_with("typed");
    EXPECT_EQ(kyv_read_file(root_only.path("file")), twenty);
    struct stat st {};
    // lstat looks at the link, not its target, and so shows that the save did not replace it with
    // a regular file.
    ASSERT_EQ(lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

}  // namespace
