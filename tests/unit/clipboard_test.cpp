/*
 * Checks what the copy commands hand to the clipboard program: which paths or file bytes, in which
 * order, and when nothing is sent. The fixture puts a recording script ahead of the real tools on
 * PATH and fills the global index from a temporary tree; the tests then compare the recorded input
 * with what they expect. index() has to run before mark(), which works on the records it added.
 * The last two tests need no index and check the choice of command and the joining of paths
 * directly.
 */
#include "actions/clipboard.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "index/file_index.hpp"
#include "state/selection.hpp"
#include "temp_tree.hpp"

namespace {

// An index of the given stored paths under a temporary tree, with a stand-in xclip first on
// PATH that records its arguments and its standard input.
class Clipboard : public ::testing::Test {
protected:
    TempTree tree;
    TempTree tools;
    std::vector<int> matches;
    MatchList st;

    void SetUp() override
    {
        // The arguments are written one to a line, then standard input is copied as it is. The
        // second redirection creates the file even when nothing arrives on standard input.
        tools.add("xclip", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + tools.path("args") +
                               "'\ncat > '" + tools.path("input") + "'\n");
        chmod(tools.path("xclip").c_str(), 0755);
        // The old PATH stays behind the tools directory because the script itself still has to
        // find cat.
        path_env_ = tools.root() + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
        setenv("PATH", path_env_.c_str(), 1);
        kyv_reset_files(tree.root().c_str());
    }

    void TearDown() override
    {
        kyv_clear_selections();
        kyv_free_files();
    }

    // Indexes the stored paths, in this order, as they are on disk now.
    void index(const std::vector<std::string>& paths)
    {
        // The stored paths are relative ("./x"), so they resolve only from the root of the tree.
        ScopedChdir here(tree.root());
        kyv_test_add_entries(kyv_test_lstat_entries(paths));
        matches.clear();
        // Position i in the list is record i, so tests can use the order of their paths for both
        // the cursor and the marks.
        for (int i = 0; i < static_cast<int>(paths.size()); i++)
            matches.push_back(i);
        st.matches = matches.data();
        st.match_count = static_cast<int>(matches.size());
        st.matches_sort_generation = index_sort_generation;  // the list as the user saw it
        st.cursor = 0;
    }

    void mark(std::initializer_list<int> positions)
    {
        // One hold of the mutex covers the whole run of marks; the order of the positions is the
        // marking order.
        std::scoped_lock lock(files_mutex);
        for (int p : positions)
            kyv_toggle_selection(p);
    }

    // Tells by the file's existence, not its size, so copying an empty file still counts as a run.
    bool xclip_ran() const { return access(tools.path("input").c_str(), F_OK) == 0; }
    std::string input() const { return kyv_read_file(tools.path("input")); }

private:
    // Initialised before SetUp() overwrites PATH with a plain setenv, so it sees the value from
    // outside the test.
    ScopedEnv keep_path_{"PATH", getenv("PATH")};
    ScopedEnv no_wayland_{"WAYLAND_DISPLAY", nullptr};  // xclip whatever the session
    std::string path_env_;
};

}  // namespace

TEST_F(Clipboard, HighlightedPathGoesOutAbsoluteWithoutLineFeed)
{
    tree.add("a b/it's.txt");
    tree.add("back\\nslash.txt");
    index({"./a b/it's.txt", "./back\\nslash.txt"});
    ScopedChdir here(tree.root());
    kyv_copy_paths_to_clipboard(st);
    EXPECT_EQ(kyv_read_file(tools.path("args")), "-selection\nclipboard\n");
    EXPECT_EQ(input(), tree.root() + "/a b/it's.txt");

    // The script truncates its record on each run, so this copy replaces the first. The name holds
    // a backslash and an n, which must not turn into a line feed.
    st.cursor = 1;
    kyv_copy_paths_to_clipboard(st);
    EXPECT_EQ(input(), tree.root() + "/back\\nslash.txt");
}

TEST_F(Clipboard, MarkedPathsFirstTenPlacesInMarkingOrder)
{
    std::vector<std::string> paths;
    for (int i = 0; i < 12; i++) {
        paths.push_back("./f" + std::to_string(i));
        tree.add(paths.back().substr(2));
    }
    index(paths);
    mark({11, 3, 0, 5, 7, 1, 2, 4, 6, 8, 9, 10});
    // A marked entry that is gone still uses up its place.
    unlink(tree.path("f5").c_str());
    ScopedChdir here(tree.root());
    kyv_copy_paths_to_clipboard(st);
    std::string expected;
    // The ten places go to 11, 3, 0, 5, 7, 1, 2, 4, 6 and 8. Entry 5 is gone, which leaves nine
    // lines, and 9 and 10 do not move up to fill its place.
    for (int i : {11, 3, 0, 7, 1, 2, 4, 6, 8})
        expected += tree.root() + "/f" + std::to_string(i) + "\n";
    expected.pop_back();
    EXPECT_EQ(input(), expected);
}

TEST_F(Clipboard, NothingWithAnEmptyListOrNothingResolvable)
{
    tree.add("x");
    index({"./x"});
    mark({0});
    // The mark on entry 0 still stands, yet an empty list has to win over it.
    st.match_count = 0;
    ScopedChdir here(tree.root());
    kyv_copy_paths_to_clipboard(st);
    kyv_copy_contents_to_clipboard(st);
    EXPECT_FALSE(xclip_ran());

    st.match_count = 1;
    unlink("x");
    kyv_copy_paths_to_clipboard(st);
    EXPECT_FALSE(xclip_ran());
}

TEST_F(Clipboard, ContentsGoOutByteForByte)
{
    // The length 6 is given because the text holds zero bytes and would otherwise end at the first
    // one. The 200000 bytes exceed the usual 64 KiB pipe buffer on Linux, so they cannot go out in
    // one unattended write.
    const std::string contents[] = {std::string(), std::string("a\0b\0\n\0", 6), "no final line feed",
                                    std::string(200000, 'z')};
    for (const std::string& text : contents) {
        tree.add("file", text);
        // index() appends and its match list starts at record 0, so without a reset the later
        // rounds would copy through the first round's record.
        kyv_reset_files(tree.root().c_str());
        index({"./file"});
        ScopedChdir here(tree.root());
        // Removes the last round's record, so that xclip_ran() speaks for this round.
        unlink(tools.path("input").c_str());
        kyv_copy_contents_to_clipboard(st);
        ASSERT_TRUE(xclip_ran());
        EXPECT_TRUE(input() == text) << input().size() << " bytes of " << text.size();
    }
}

TEST_F(Clipboard, ContentsStartNoXclipForWhatIsNotARegularFile)
{
    tree.add("dir/");
    tree.link("missing-target", "dangling");
    // Opening a pipe that has no writer blocks by default, so a copy that did so would hang here.
    ASSERT_EQ(mkfifo(tree.path("fifo").c_str(), 0600), 0);
    index({"./dir", "./dangling", "./fifo"});
    ScopedChdir here(tree.root());
    for (int cursor = 0; cursor < 3; cursor++) {
        st.cursor = cursor;
        kyv_copy_contents_to_clipboard(st);
        EXPECT_FALSE(xclip_ran()) << matches[cursor];
    }
}

// wl-copy only on a Wayland session without an X display; an empty variable counts as unset.
TEST(ClipboardCommand, WlCopyOnlyWithoutAnXDisplay)
{
    const std::vector<std::string> xclip = {"xclip", "-selection", "clipboard"};
    const std::vector<std::string> wl_copy = {"wl-copy"};
    struct Case {
        const char* display;
        const char* wayland_display;
        const std::vector<std::string>& expected;
    };
    const Case cases[] = {
        {nullptr, "wayland-0", wl_copy},
        {"", "wayland-0", wl_copy},
        {":0", "wayland-0", xclip},
        {":0", nullptr, xclip},
        {nullptr, nullptr, xclip},
        {nullptr, "", xclip},
    };
    for (const Case& c : cases) {
        ScopedEnv display("DISPLAY", c.display);
        ScopedEnv wayland("WAYLAND_DISPLAY", c.wayland_display);
        EXPECT_EQ(kyv_clipboard_command(), c.expected)
            << "DISPLAY=" << (c.display ? c.display : "(unset)")
            << " WAYLAND_DISPLAY=" << (c.wayland_display ? c.wayland_display : "(unset)");
    }
}

TEST(ClipboardText, JoinSkipsWhatWouldPassTheLimit)
{
    // With M as the limit, the big path and its line feed take M - 9 bytes. The 13 bytes of
    // "/too-long-now" would make M + 4 and are skipped; the 6 of "/short" end at M - 3.
    const std::string big(KYV_CLIPBOARD_MAX - 10, 'b');
    struct Case {
        std::vector<std::string> paths;
        std::string expected;
    };
    const Case cases[] = {
        {{"/a"}, "/a"},
        {{"/a", "/b c", "/d"}, "/a\n/b c\n/d"},
        {{}, ""},
        // The big path fits with its line feed; the next does not, a shorter one after it does.
        {{big, "/too-long-now", "/short"}, big + "\n/short"},
        {{std::string(KYV_CLIPBOARD_MAX, 'x'), "/a"}, "/a"},
        {{std::string(KYV_CLIPBOARD_MAX - 1, 'x')}, std::string(KYV_CLIPBOARD_MAX - 1, 'x')},
    };
    for (const Case& c : cases) {
        std::string text = kyv_join_clipboard_paths(c.paths.data(), static_cast<int>(c.paths.size()));
        EXPECT_TRUE(text == c.expected) << text.size() << " bytes, wanted " << c.expected.size();
    }
}
