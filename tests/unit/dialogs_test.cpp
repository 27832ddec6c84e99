#include "ui/dialogs.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "temp_tree.hpp"
#include "ui/curses.hpp"

namespace {

// A curses screen of 24 x 80 that draws to the null device and reads its keys from a
// pipe the test fills beforehand.
class DialogScreen : public ::testing::Test {
protected:
    void SetUp() override
    {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        keys_fd_ = fds[1];
        in_ = fdopen(fds[0], "r");
        out_ = std::fopen("/dev/null", "w");
        ASSERT_TRUE(in_ && out_);
        screen_ = newterm("vt100", out_, in_);
        ASSERT_NE(screen_, nullptr);
    }
    void TearDown() override
    {
        if (screen_) {
            endwin();
            delscreen(screen_);
        }
        if (keys_fd_ >= 0)
            close(keys_fd_);
        if (in_)
            std::fclose(in_);
        if (out_)
            std::fclose(out_);
    }
    void type(const std::string& keys)
    {
        ASSERT_EQ(write(keys_fd_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    // The keys that no dialog has read (ncurses reads one byte at a time).
    std::string unread()
    {
        int fd = fileno(in_);
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        std::string rest;
        char buf[64];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0)
            rest.append(buf, static_cast<size_t>(n));
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        return rest;
    }

    ScopedEnv lines_{"LINES", "24"};
    ScopedEnv columns_{"COLUMNS", "80"};
    int keys_fd_ = -1;
    FILE* in_ = nullptr;
    FILE* out_ = nullptr;
    SCREEN* screen_ = nullptr;
};

}  // namespace

TEST(DialogWidth, ConfirmationFitsTheMessageOrTheScreenLessFour)
{
    const struct {
        int message_len, screen_cols, width;
    } cases[] = {
        {20, 80, 28},
        {68, 80, 76},   // 76 is the screen less four already
        {69, 80, 76},
        {500, 80, 76},
        {0, 80, 8},
        {5, 10, 6},
        {5, 3, -1},     // no room: the window cannot be made
    };
    for (const auto& c : cases)
        EXPECT_EQ(kyv_confirmation_width(c.message_len, c.screen_cols), c.width)
            << c.message_len << " on " << c.screen_cols;
}

TEST(DialogWidth, PromptIsSixtyOrTheScreenLessFour)
{
    const struct {
        int screen_cols, width;
    } cases[] = {{80, 60}, {64, 60}, {63, 59}, {60, 56}, {4, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(kyv_prompt_width(c.screen_cols), c.width) << c.screen_cols;
}

TEST_F(DialogScreen, ConfirmationWaitsForYesNoOrEscape)
{
    const struct {
        const char* keys;
        bool answer;
        const char* left;
    } cases[] = {
        {"q \ny+", true, "+"},
        {"Y", true, ""},
        {"xn+", false, "+"},
        {"N", false, ""},
        {"\x1b", false, ""},         // a lone Esc answers no
        {"\x1b[Ay", true, ""},       // an arrow key is read whole and answers nothing
        {"\x1bynY", false, "Y"},     // nor does Alt-y
    };
    for (const auto& c : cases) {
        type(c.keys);
        EXPECT_EQ(kyv_show_confirmation(24, 80, "Delete ./a.txt?"), c.answer) << c.keys;
        EXPECT_EQ(unread(), c.left) << c.keys;
    }
}

TEST_F(DialogScreen, PromptReturnsTheLineOrNoneForEnterAlone)
{
    type("ls -l\n");
    char* command = kyv_prompt_for_command(24, 80);
    ASSERT_NE(command, nullptr);
    EXPECT_STREQ(command, "ls -l");
    std::free(command);
    type("\n");
    EXPECT_EQ(kyv_prompt_for_command(24, 80), nullptr);
    type(std::string(300, 'a') + "\n");
    command = kyv_prompt_for_command(24, 80);
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(std::string(command), std::string(KYV_COMMAND_MAX, 'a'));
    std::free(command);
}

TEST_F(DialogScreen, ScreensTooSmallAnswerSafelyWithoutReadingKeys)
{
    type("y");
    // Two rows or two columns short of the help put its top or left off the screen.
    kyv_draw_help_window(20, 80);
    kyv_draw_help_window(22, 53);
    EXPECT_FALSE(kyv_show_confirmation(1, 80, "Delete?"));
    EXPECT_FALSE(kyv_show_confirmation(24, 3, "Delete?"));
    EXPECT_EQ(kyv_prompt_for_command(1, 80), nullptr);
    EXPECT_EQ(kyv_prompt_for_command(24, 3), nullptr);
    EXPECT_EQ(unread(), "y");
}

TEST_F(DialogScreen, DialogsOneShortOfTheScreenAreShownCutAndTakeTheirKeys)
{
    type("abcy");
    kyv_draw_help_window(21, 80);
    kyv_draw_help_window(22, 54);
    EXPECT_TRUE(kyv_show_confirmation(2, 80, "Delete?"));
    EXPECT_EQ(unread(), "");
}

TEST_F(DialogScreen, HelpClosesOnAnyKey)
{
    type("?z");
    kyv_draw_help_window(24, 80);
    EXPECT_EQ(unread(), "z");
}
