/*
 * Draws file previews into a curses window on a null terminal, then reads the characters back out
 * of the window to check them. The fixture makes the screen and window before each of its tests; a
 * test puts files in the temporary tree, draws a path with draw() and looks at further rows with
 * row(). The binary check is tested apart, on byte samples and without a screen. The last test
 * drives the refresh through the global file index and a match list, so it loads the index before
 * the first refresh and resets it at the end.
 */
#include "ui/preview.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "index/file_index.hpp"
#include "temp_tree.hpp"
#include "ui/curses.hpp"

namespace {

// A curses screen on the null device with a 22 x 40 preview window, as on a 24 x 80
// terminal with the panel on.
class PreviewWindow : public ::testing::Test {
protected:
    static constexpr int rows = 22;
    static constexpr int cols = 40;

    void SetUp() override
    {
        out_ = std::fopen("/dev/null", "w");
        in_ = std::fopen("/dev/null", "r");
        ASSERT_TRUE(out_ && in_);
        screen_ = newterm("vt100", out_, in_);
        ASSERT_NE(screen_, nullptr);
        // Covers screen rows 1 to 22 and columns 40 to 79, so it just fits the 80 columns.
        window_ = newwin(rows, cols, 1, 40);
        ASSERT_NE(window_, nullptr);
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown even when an assertion in SetUp failed, so each handle may
        // still be null here. The window goes before its screen, and the screen before the streams
        // it writes to.
        if (window_)
            delwin(window_);
        if (screen_) {
            endwin();
            delscreen(screen_);
        }
        if (out_)
            std::fclose(out_);
        if (in_)
            std::fclose(in_);
    }

    // The text of a row inside the border, trailing blanks removed.
    std::string row(int r) const
    {
        char buf[cols + 1] = {};
        // Starts at column 1 and reads at most 38 characters, which leaves out the border columns
        // 0 and 39.
        mvwinnstr(window_, r, 1, buf, cols - 2);
        std::string text = buf;
        // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole text
        // is erased.
        text.erase(text.find_last_not_of(' ') + 1);
        return text;
    }
    std::string draw(const std::string& path)
    {
        kyv_draw_file_preview(window_, path.c_str());
        return row(1);
    }

    // Members are built before SetUp runs, so newterm finds this size in the environment whatever
    // the caller's terminal is.
    ScopedEnv lines_{"LINES", "24"};
    ScopedEnv columns_{"COLUMNS", "80"};
    FILE* out_ = nullptr;
    FILE* in_ = nullptr;
    SCREEN* screen_ = nullptr;
    WINDOW* window_ = nullptr;
    TempTree tree_;
};

}  // namespace

TEST(BinarySample, NulOrControlBytesMarkBinaryWithinTheSample)
{
    const struct {
        std::string bytes;
        bool binary;
    } cases[] = {
        {"", false},
        {"plain text\r\n\twith tab\n", false},
        {"caf\xc3\xa9 \x7f \xff", false},
        {std::string("a\0b", 3), true},
        {"bell\x07", true},
        {"escape\x1b[0m", true},
        {"form feed\x0c", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kyv_is_binary_sample(reinterpret_cast<const unsigned char*>(c.bytes.data()),
                                       c.bytes.size()),
                  c.binary)
            << c.bytes;
}

TEST_F(PreviewWindow, NulAtOffset511IsBinaryAt512IsText)
{
    // The two files differ only in where the NUL sits: offset 511 is the last byte of a 512-byte
    // sample, offset 512 the first one past it.
    std::string at511(1024, 'x');
    at511[511] = '\0';
    std::string at512(1024, 'x');
    at512[512] = '\0';
    tree_.add("a.bin", at511);
    tree_.add("b.txt", at512);
    EXPECT_EQ(draw(tree_.path("a.bin")), "[Binary file]");
    EXPECT_EQ(row(3), " Size: 1.0KB");
    EXPECT_EQ(draw(tree_.path("b.txt")), std::string(38, 'x'));
}

TEST_F(PreviewWindow, TextLinesAreClippedAndStopAboveTheLastInnerRow)
{
    std::string text = "short\n" + std::string(100, 'w') + "\n" + std::string(1500, 'l') +
                       "\nafter long\n";
    for (int i = 0; i < 30; i++)
        text += "line " + std::to_string(i) + "\n";
    tree_.add("t.txt", text);
    EXPECT_EQ(draw(tree_.path("t.txt")), "short");
    EXPECT_EQ(row(2), std::string(38, 'w'));
    // The 1500-byte line comes back as two rows: 1023 bytes, then the rest.
    EXPECT_EQ(row(3), std::string(38, 'l'));
    EXPECT_EQ(row(4), std::string(38, 'l'));
    EXPECT_EQ(row(5), "after long");
    EXPECT_EQ(row(19), "line 13");
    EXPECT_EQ(row(20), "");
}

TEST_F(PreviewWindow, DirectoryListsAtMostSeventeenNamesFromRowThree)
{
    for (int i = 0; i < 30; i++)
        tree_.add("d/f" + std::to_string(i));
    EXPECT_EQ(draw(tree_.path("d")), "[Directory]");
    EXPECT_EQ(row(2), "");
    for (int r = 3; r <= 19; r++)
        EXPECT_EQ(row(r).substr(0, 2), " f") << r;
    EXPECT_EQ(row(20), "");
}

TEST_F(PreviewWindow, EntriesThatCannotBeReadShowANotice)
{
    tree_.add("secret", "x");
    tree_.link("nowhere", "broken");
    ASSERT_EQ(mkfifo(tree_.path("pipe").c_str(), 0600), 0);
    chmod(tree_.path("secret").c_str(), 0);
    EXPECT_EQ(draw(tree_.path("missing")), "Cannot stat file");
    EXPECT_EQ(draw(tree_.path("broken")), "Cannot stat file");
    // A pipe with no writer is never opened, so the drawing returns at once.
    EXPECT_EQ(draw(tree_.path("pipe")), "[Named pipe]");
    EXPECT_EQ(draw("/dev/null"), "[Character device]");
    // Root may open a file of mode 0, so the notice can only be expected for other users.
    if (geteuid() != 0) {
        EXPECT_EQ(draw(tree_.path("secret")), "Cannot open file");
    }
    tree_.add("empty");
    EXPECT_EQ(draw(tree_.path("empty")), "");
}

TEST_F(PreviewWindow, RefreshDrawsOnANewPathAResizeOrAReturnOnly)
{
    tree_.add("one.txt", "first\n");
    tree_.add("two.txt", "second\n");
    // The index holds paths relative to the root, so the working directory must be the tree for
    // the files to be found.
    ScopedChdir cd(tree_.root());
    kyv_reset_files(tree_.root().c_str());
    FileEntry batch[2] = {};
    batch[0].path = batch[0].lower_path = "./one.txt";
    batch[1].path = batch[1].lower_path = "./two.txt";
    kyv_add_files_batch(batch, 2);

    int matches[2] = {0, 1};
    MatchList st;
    st.matches = matches;
    st.match_count = 2;
    ScreenLayout screen;
    screen.preview_win = window_;
    screen.resized = false;

    // Overwrites row 1 behind the preview's back: the text survives a refresh that draws nothing
    // and disappears in one that draws.
    auto mark = [&] { mvwaddstr(window_, 1, 1, "stale stale"); };
    kyv_refresh_preview(st, screen);
    EXPECT_EQ(row(1), "first");
    mark();
    kyv_refresh_preview(st, screen);
    EXPECT_EQ(row(1), "stale stale");   // same path: left alone
    st.cursor = 1;
    kyv_refresh_preview(st, screen);
    EXPECT_EQ(row(1), "second");
    mark();
    screen.resized = true;
    kyv_refresh_preview(st, screen);
    EXPECT_EQ(row(1), "second");
    screen.resized = false;

    // While the preview is off, a refresh leaves the window alone. Turning it on again draws the
    // same path anew, with neither a new cursor nor a resize.
    kyv_toggle_preview();
    mark();
    kyv_refresh_preview(st, screen);
    EXPECT_EQ(row(1), "stale stale");
    EXPECT_STREQ(last_preview_path, "");
    kyv_toggle_preview();
    kyv_refresh_preview(st, screen);
    EXPECT_EQ(row(1), "second");
    EXPECT_STREQ(last_preview_path, "./two.txt");
    kyv_reset_files(tree_.root().c_str());
}
