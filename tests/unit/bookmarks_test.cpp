#include "state/bookmarks.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "actions/marks.hpp"
#include "index/index_sort.hpp"
#include "temp_tree.hpp"

namespace {

std::string kyv_resolved(const std::string& path)
{
    char out[PATH_MAX];
    return realpath(path.c_str(), out) ? out : "";
}

class BookmarksTest : public ::testing::Test {
protected:
    void SetUp() override { show_bookmarks_only = false; }
    void TearDown() override
    {
        kyv_free_bookmarks();
        kyv_reset_files("");
    }

    ScopedChdir keep_cwd{"."};  // the tests move into their trees; this moves back
    TempTree home;
    ScopedEnv home_env{"HOME", home.root().c_str()};
    const std::string file = home.path(".kyv_bookmarks");
    EntryArena arena;
    int match = 0;
    MatchList st;

    // Makes dir the working directory and the index the given paths below it ("./rel"),
    // as a run started there would.
    void index_tree(const std::string& dir, const std::vector<std::string>& relative)
    {
        ASSERT_EQ(chdir(dir.c_str()), 0);
        kyv_reset_files(kyv_resolved(dir).c_str());
        std::vector<std::string> paths;
        for (const std::string& rel : relative)
            paths.push_back("./" + rel);
        kyv_test_add_entries(kyv_test_lstat_entries(paths));
    }

    int position_of(const std::string& path) { return kyv_test_position_of(path); }

    // Ctrl-S with the entry of this path highlighted.
    void ctrl_s(const std::string& path)
    {
        match = position_of(path);
        ASSERT_GE(match, 0) << path;
        st.matches = &match;
        st.match_count = 1;
        st.matches_sort_generation = index_sort_generation;  // the list as the user saw it
        st.cursor = 0;
        kyv_toggle_bookmark(st);
    }

    bool shown_as_bookmarked(const std::string& path)
    {
        int at = position_of(path);
        std::scoped_lock lock(files_mutex);
        return at >= 0 && kyv_is_entry_bookmarked(files[at]);
    }

    static std::vector<std::string> table()
    {
        return std::vector<std::string>(bookmarks, bookmarks + bookmark_count);
    }
};

TEST_F(BookmarksTest, BookmarkStaysAfterGoingUpToTheParent)
{
    TempTree work({"proj/src/", "proj/other.txt"});
    index_tree(work.path("proj"), {"src", "other.txt"});
    ctrl_s("./src");
    const std::string stored = kyv_resolved(work.path("proj/src"));
    EXPECT_EQ(table(), std::vector<std::string>{stored});
    EXPECT_EQ(kyv_read_file(file), stored + "\n");

    index_tree(work.root(), {"proj", "proj/src", "proj/other.txt"});
    EXPECT_TRUE(shown_as_bookmarked("./proj/src"));
    EXPECT_TRUE(kyv_is_bookmarked("./proj/src"));
    EXPECT_FALSE(shown_as_bookmarked("./proj"));
    EXPECT_FALSE(shown_as_bookmarked("./proj/other.txt"));

    // And Ctrl-S from there removes it.
    ctrl_s("./proj/src");
    EXPECT_EQ(bookmark_count, 0);
    EXPECT_EQ(kyv_read_file(file), "");
}

TEST_F(BookmarksTest, LinkAndTargetShareOneBookmark)
{
    TempTree work({"target.txt"});
    work.link("target.txt", "link.txt");
    index_tree(work.root(), {"link.txt", "target.txt"});

    const char* orders[][2] = {{"./link.txt", "./target.txt"}, {"./target.txt", "./link.txt"}};
    for (const auto& order : orders) {
        ctrl_s(order[0]);
        EXPECT_EQ(table(), std::vector<std::string>{kyv_resolved(work.path("target.txt"))});
        EXPECT_TRUE(shown_as_bookmarked("./link.txt"));
        EXPECT_TRUE(shown_as_bookmarked("./target.txt"));
        ctrl_s(order[1]);
        EXPECT_EQ(bookmark_count, 0) << order[1];
        EXPECT_FALSE(shown_as_bookmarked("./link.txt"));
        EXPECT_FALSE(shown_as_bookmarked("./target.txt"));
    }
}

TEST_F(BookmarksTest, DanglingLinkCannotBeBookmarked)
{
    TempTree work;
    work.link("nowhere", "dangling");
    index_tree(work.root(), {"dangling"});
    ctrl_s("./dangling");
    EXPECT_EQ(bookmark_count, 0);
    struct stat sb;
    EXPECT_NE(stat(file.c_str(), &sb), 0);
}

// One path a line: a name with a line feed would come back from the file as two paths, the
// second of them one the user never bookmarked. Such an entry is not bookmarked at all.
TEST_F(BookmarksTest, PathWithALineFeedIsNotBookmarked)
{
    TempTree work({"x\n/etc/passwd", "plain.txt"});
    index_tree(work.root(), {"x\n", "x\n/etc/passwd", "plain.txt"});
    ctrl_s("./plain.txt");
    const std::string saved = kyv_read_file(file);
    for (const char* path : {"./x\n/etc/passwd", "./x\n"}) {
        ctrl_s(path);
        EXPECT_EQ(bookmark_count, 1) << path;
        EXPECT_FALSE(shown_as_bookmarked(path)) << path;
    }
    EXPECT_EQ(kyv_read_file(file), saved);
}

TEST_F(BookmarksTest, DeletedFileKeepsItsBookmark)
{
    TempTree work({"gone.txt"});
    index_tree(work.root(), {"gone.txt"});
    ctrl_s("./gone.txt");
    const std::string saved = kyv_read_file(file);
    ASSERT_EQ(bookmark_count, 1);

    ASSERT_EQ(unlink(work.path("gone.txt").c_str()), 0);
    EXPECT_FALSE(shown_as_bookmarked("./gone.txt"));
    ctrl_s("./gone.txt");
    EXPECT_EQ(bookmark_count, 1);
    EXPECT_EQ(kyv_read_file(file), saved);
}

TEST_F(BookmarksTest, RepeatedLineNeedsTwoRemovals)
{
    TempTree work({"twice.txt", "other.txt"});
    const std::string twice = kyv_resolved(work.path("twice.txt"));
    home.add(".kyv_bookmarks", twice + "\nrelative/never\n\n" + twice + "\n");
    kyv_load_bookmarks();
    ASSERT_EQ(bookmark_count, 4);
    index_tree(work.root(), {"twice.txt", "other.txt"});

    ctrl_s("./twice.txt");
    EXPECT_EQ(table(), (std::vector<std::string>{"relative/never", "", twice}));
    EXPECT_TRUE(shown_as_bookmarked("./twice.txt"));
    EXPECT_FALSE(shown_as_bookmarked("./other.txt"));
    ctrl_s("./twice.txt");
    EXPECT_EQ(table(), (std::vector<std::string>{"relative/never", ""}));
    EXPECT_FALSE(shown_as_bookmarked("./twice.txt"));
    EXPECT_EQ(kyv_read_file(file), "relative/never\n\n");
}

TEST_F(BookmarksTest, LoadsAtMostAHundredLinesAndAFullTableRefusesAdding)
{
    TempTree work({"first.txt", "new.txt"});
    std::string content = kyv_resolved(work.path("first.txt")) + "\n";
    for (int i = 2; i <= 101; i++)
        content += "/no/such/" + std::to_string(i) + "\n";
    home.add(".kyv_bookmarks", content);
    kyv_load_bookmarks();
    ASSERT_EQ(bookmark_count, 100);
    EXPECT_STREQ(bookmarks[99], "/no/such/100");

    index_tree(work.root(), {"first.txt", "new.txt"});
    ctrl_s("./new.txt");
    EXPECT_EQ(bookmark_count, 100);
    EXPECT_EQ(kyv_read_file(file), content);  // nothing written

    ctrl_s("./first.txt");
    EXPECT_EQ(bookmark_count, 99);
    std::string rewritten;
    for (int i = 2; i <= 100; i++)
        rewritten += "/no/such/" + std::to_string(i) + "\n";
    EXPECT_EQ(kyv_read_file(file), rewritten);
}

TEST_F(BookmarksTest, LongestPathRoundTripsAndALongerLineIsCutPastAnyPath)
{
    TempTree work({"a.txt"});
    const std::string longest = "/" + std::string(4094, 'p');
    const std::string over_long = "/" + std::string(5000, 'o');
    // Kept to one byte more than a path may have: it holds its place and never matches.
    const std::string cut = over_long.substr(0, 4096);
    home.add(".kyv_bookmarks", longest + "\n" + over_long + "\n");
    kyv_load_bookmarks();
    EXPECT_EQ(table(), (std::vector<std::string>{longest, cut}));

    index_tree(work.root(), {"a.txt"});
    EXPECT_FALSE(shown_as_bookmarked("./a.txt"));
    ctrl_s("./a.txt");
    EXPECT_EQ(kyv_read_file(file),
              longest + "\n" + cut + "\n" + kyv_resolved(work.path("a.txt")) + "\n");
}

TEST_F(BookmarksTest, LinkedDotFileStaysALink)
{
    TempTree work({"a.txt"});
    home.add("dotfiles/bookmarks", "");
    home.link("dotfiles/bookmarks", ".kyv_bookmarks");
    index_tree(work.root(), {"a.txt"});
    ctrl_s("./a.txt");
    struct stat sb;
    ASSERT_EQ(lstat(file.c_str(), &sb), 0);
    EXPECT_TRUE(S_ISLNK(sb.st_mode));
    EXPECT_EQ(kyv_read_file(home.path("dotfiles/bookmarks")),
              kyv_resolved(work.path("a.txt")) + "\n");
}

TEST_F(BookmarksTest, OnlyARegularFileIsReadAndOnlyAsMuchAsTheTableHolds)
{
    struct Case {
        const char* what;
        int count;
    };
    // The huge file: zeros without a line feed, one line of one byte more than any path.
    const Case cases[] = {{"fifo", 0}, {"zero", 0}, {"huge", 1}};
    for (const Case& c : cases) {
        const std::string what = c.what;
        unlink(file.c_str());
        if (what == "fifo") {
            ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
        } else if (what == "zero") {
            home.link("/dev/zero", ".kyv_bookmarks");
        } else {
            int fd = open(file.c_str(), O_WRONLY | O_CREAT, 0600);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(ftruncate(fd, off_t{8} << 30), 0);
            close(fd);
        }
        kyv_load_bookmarks();
        EXPECT_EQ(bookmark_count, c.count) << c.what;
        kyv_free_bookmarks();
    }
    // A read-only file keeps its lines when the table changes.
    unlink(file.c_str());
    home.add(".kyv_bookmarks", "/kept\n");
    ASSERT_EQ(chmod(file.c_str(), 0444), 0);
    kyv_load_bookmarks();
    TempTree work({"a.txt"});
    index_tree(work.root(), {"a.txt"});
    ctrl_s("./a.txt");
    EXPECT_EQ(bookmark_count, 2);
    EXPECT_EQ(kyv_read_file(file), "/kept\n");
}

TEST_F(BookmarksTest, WithoutHomeTheTableChangesButNothingIsSaved)
{
    TempTree work({"a.txt"});
    home.add(".kyv_bookmarks", "/kept\n");
    ScopedEnv no_home("HOME", nullptr);
    kyv_load_bookmarks();
    EXPECT_EQ(bookmark_count, 0);
    index_tree(work.root(), {"a.txt"});
    ctrl_s("./a.txt");
    EXPECT_EQ(bookmark_count, 1);
    EXPECT_EQ(kyv_read_file(file), "/kept\n");
    struct stat sb;
    EXPECT_NE(stat(work.path(".kyv_bookmarks").c_str(), &sb), 0);
}

TEST_F(BookmarksTest, EmptyListDoesNothing)
{
    TempTree work({"a.txt"});
    index_tree(work.root(), {"a.txt"});
    st.match_count = 0;
    kyv_toggle_bookmark(st);
    EXPECT_EQ(bookmark_count, 0);
}

// The fast entry test against the entry rule, entry by entry.
class BookmarkLookupTest : public BookmarksTest {
protected:
    // Every entry of the index: kyv_is_entry_bookmarked, the list filter and the rebuilt
    // bookmarks-only list give what the entry rule gives, which (while nothing has moved
    // since the run) is what kyv_is_bookmarked(path) gives; returns how many are
    // bookmarked.
    int check_agreement(bool nothing_moved = true)
    {
        std::vector<int> expected;
        {
            std::scoped_lock lock(files_mutex);
            std::vector<int> positions;
            // The list filter first, before any single-entry call has looked at an entry.
            for (int i = 0; i <= file_count; i++)
                positions.push_back(i);  // the last one is stale and dropped
            positions.resize(static_cast<size_t>(
                kyv_keep_bookmarked(positions.data(), static_cast<int>(positions.size()))));
            for (int i = 0; i < file_count; i++) {
                const bool rule = kyv_is_entry_bookmarked_by_rule(files[i]);
                EXPECT_EQ(kyv_is_entry_bookmarked(files[i]), rule) << files[i].path;
                if (nothing_moved) {
                    EXPECT_EQ(kyv_is_bookmarked(files[i].path), rule) << files[i].path;
                }
                if (rule)
                    expected.push_back(i);
            }
            EXPECT_EQ(positions, expected);
        }
        // The whole rebuild with the bookmarks-only filter: the scan's name test and the
        // lookup together.
        MatchList list;
        list.matches_sort_generation = index_sort_generation;
        show_bookmarks_only = true;
        kyv_forget_last_match_list(list);
        EXPECT_TRUE(kyv_rebuild_match_list(list));
        show_bookmarks_only = false;
        EXPECT_EQ(std::vector<int>(list.matches, list.matches + list.match_count), expected);
        std::free(list.matches);
        return static_cast<int>(expected.size());
    }

    // The paths of the entries the rule calls bookmarked.
    std::vector<std::string> bookmarked_paths()
    {
        std::scoped_lock lock(files_mutex);
        std::vector<std::string> out;
        for (int i = 0; i < file_count; i++)
            if (kyv_is_entry_bookmarked_by_rule(files[i]))
                out.emplace_back(files[i].path);
        return out;
    }

    void bookmark(const std::string& path) { kyv_add_bookmark(path.c_str()); }
};

TEST_F(BookmarkLookupTest, AgreesWithRealpathEverywhere)
{
    TempTree outside({"far.txt"});
    TempTree work({"proj/src/main.c", "proj/src/util.c", "proj/doc/", "proj/.hidden",
                   "proj/deleted.txt", "proj/kept.txt", "top.txt"});
    work.link("src/main.c", "proj/to_file");
    work.link("src", "proj/to_dir");
    work.link("missing", "proj/dangling");
    work.link(outside.path("far.txt"), "proj/to_far");
    const std::vector<std::string> in_proj = {
        "src", "src/main.c", "src/util.c", "doc", ".hidden", "deleted.txt", "kept.txt",
        "to_file", "to_dir", "to_dir/util.c", "dangling", "to_far"};

    // Bookmarks made from inside proj, one outside the tree, and hand-written lines.
    index_tree(work.path("proj"), in_proj);
    for (const char* rel : {"./src/main.c", "./doc", "./.hidden", "./deleted.txt"})
        bookmark(rel);
    bookmark(outside.path("far.txt"));
    kyv_add_bookmark("./to_dir");  // stores proj/src
    ASSERT_EQ(bookmark_count, 6);
    ASSERT_EQ(unlink(work.path("proj/deleted.txt").c_str()), 0);

    // main.c, to_file, doc, .hidden, to_far, src, to_dir.
    EXPECT_EQ(check_agreement(), 7);
    EXPECT_TRUE(shown_as_bookmarked("./to_file"));
    EXPECT_FALSE(shown_as_bookmarked("./deleted.txt"));

    // After going up: the same bookmarks through the parent directory.
    std::vector<std::string> in_work = {"proj", "top.txt"};
    for (const std::string& rel : in_proj)
        if (rel != "deleted.txt")
            in_work.push_back("proj/" + rel);
    index_tree(work.root(), in_work);
    EXPECT_EQ(check_agreement(), 7);
    EXPECT_TRUE(shown_as_bookmarked("./proj/src/main.c"));
    // Entries change places in a sort; the answers stay with them.
    sort_mode.store(SORT_DATE);
    kyv_sort_files();
    sort_mode.store(SORT_NAME);
    EXPECT_EQ(check_agreement(), 7);

    // A change of the table is seen at once.
    kyv_remove_bookmark("./proj/doc");
    EXPECT_EQ(check_agreement(), 6);
    kyv_add_bookmark("./top.txt");
    EXPECT_EQ(check_agreement(), 7);
}

TEST_F(BookmarkLookupTest, AgreesWhenTheRootIsTheFileSystemRoot)
{
    TempTree work({"a/b.txt", "a/c.txt"});
    work.link("b.txt", "a/link");
    const std::string rel = work.root().substr(1);  // without its leading "/"
    index_tree(work.path("a"), {"b.txt"});
    bookmark("./b.txt");
    index_tree("/", {rel, rel + "/a", rel + "/a/b.txt", rel + "/a/c.txt", rel + "/a/link"});
    EXPECT_EQ(check_agreement(), 2);
    EXPECT_TRUE(shown_as_bookmarked("./" + rel + "/a/b.txt"));
}

TEST_F(BookmarkLookupTest, UnusualPathsTakeTheRealpathRoute)
{
    TempTree work({"d/x.txt"});
    index_tree(work.root(), {"d/x.txt"});
    bookmark("./d/x.txt");
    // Records whose paths the walker never builds: the answer is still the realpath rule.
    const char* paths[] = {"./d/../d/x.txt", "./d//x.txt", "./d/./x.txt", "d/x.txt"};
    for (const char* path : paths) {
        struct stat sb;
        ASSERT_EQ(lstat(path, &sb), 0) << path;
        FileEntry entry;
        kyv_make_entry(&entry, arena, path, std::strlen(path), sb);
        std::scoped_lock lock(files_mutex);
        EXPECT_TRUE(kyv_is_entry_bookmarked(entry)) << path;
    }
}

// Renames and replacements made after the run listed the tree. The row marks, the list
// filter and Ctrl-S follow one rule: an entry recorded as no link stands for the file at the
// place the run found it, so one that is no longer there as recorded is gone until the next
// run, and Ctrl-S on any entry flips its mark or changes nothing.
TEST_F(BookmarkLookupTest, RenamesAndReplacementsKeepTheMarksAndCtrlSTogether)
{
    struct Case {
        const char* what;
        std::vector<std::string> change;     // "mv A B", "ln TARGET LINK", "rmdir D", ...
        std::vector<std::string> marks;      // bookmarks, relative to the tree's top
        std::vector<std::string> expected;   // index paths then shown as bookmarked
    };
    // The tree: w/d/f.txt, w/x/, w/file.txt and w/link_to_d -> d; the run lists w.
    const Case cases[] = {
        {"a bookmarked directory renamed away", {"mv w/d w/d2"}, {"w/d", "w/d2"}, {}},
        {"a directory renamed and a link put in its place",
         {"mv w/d w/d.real", "ln d.real w/d"}, {"w/d.real", "w/d.real/f.txt"},
         {"./link_to_d"}},
        {"the same with the old and the new name bookmarked",
         {"mv w/d w/d.real", "ln d.real w/d"}, {"w/d", "w/d.real", "w/d/f.txt"},
         {"./link_to_d"}},
        {"an entry replaced by a link to a bookmarked directory",
         {"rmdir w/x", "ln d w/x"}, {"w/d"}, {"./d", "./link_to_d"}},
        {"a file replaced by a link to its renamed self",
         {"mv w/file.txt w/file.real", "ln file.real w/file.txt"}, {"w/file.real"}, {}},
        {"a directory renamed and another made in its place",
         {"mv w/d w/d.old", "mkdir w/d", "touch w/d/f.txt"},
         {"w/d", "w/d/f.txt", "w/d.old/f.txt"}, {"./d", "./d/f.txt", "./link_to_d"}},
        {"the run's directory renamed to where the bookmarks point",
         {"mv w w2"}, {"w2/d", "w2/d/f.txt", "w/file.txt"},
         {"./d", "./d/f.txt", "./link_to_d"}},
        {"the run's directory renamed, its old name now a link to it",
         {"mv w w2", "ln w2 w"}, {"w/d", "w2/d"}, {"./d", "./link_to_d"}},
    };
    const std::vector<std::string> indexed = {"d", "d/f.txt", "x", "file.txt", "link_to_d"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kyv_free_bookmarks();
        TempTree tree({"w/d/f.txt", "w/x/", "w/file.txt"});
        tree.link("d", "w/link_to_d");
        std::string text;
        for (const std::string& mark : c.marks)
            text += kyv_resolved(tree.root()) + "/" + mark + "\n";
        home.add(".kyv_bookmarks", text);
        kyv_load_bookmarks();
        index_tree(tree.path("w"), indexed);
        // Asked once before the change, so that what the lookup keeps has to follow it.
        check_agreement(false);

        for (const std::string& step : c.change) {
            const size_t space = step.find(' ');
            const std::string verb = step.substr(0, space);
            const std::string a = step.substr(space + 1, step.find(' ', space + 1) - space - 1);
            const std::string b = step.substr(step.rfind(' ') + 1);
            if (verb == "mv") {
                ASSERT_EQ(rename(tree.path(a).c_str(), tree.path(b).c_str()), 0) << step;
            } else if (verb == "ln") {
                tree.link(a, b);
            } else if (verb == "rmdir") {
                ASSERT_EQ(rmdir(tree.path(a).c_str()), 0) << step;
            } else if (verb == "mkdir") {
                ASSERT_EQ(mkdir(tree.path(a).c_str(), 0755), 0) << step;
            } else {
                tree.add(a);
            }
        }
        check_agreement(false);
        EXPECT_EQ(bookmarked_paths(), c.expected);

        // Ctrl-S on every entry: the mark flips exactly when the table changes.
        for (const std::string& rel : indexed) {
            const std::string path = "./" + rel;
            const bool before = shown_as_bookmarked(path);
            const std::vector<std::string> table_before = table();
            ctrl_s(path);
            EXPECT_EQ(shown_as_bookmarked(path) != before, table() != table_before) << path;
            check_agreement(false);
        }
        ASSERT_EQ(chdir(home.root().c_str()), 0);
    }
}

}  // namespace
