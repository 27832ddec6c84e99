#include "sys/dotfile.hpp"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include "temp_tree.hpp"

namespace {

// Names in a directory, sorted, without "." and "..".
std::vector<std::string> kyv_list_dir(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

mode_t kyv_mode_of(const std::string& path)
{
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

bool kyv_is_link(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Lowers the file-size limit for a scope, so that any write past it fails (for every user,
// the superuser included) with EFBIG instead of a signal.
class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &old_);
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = old_;
        lowered.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~ScopedFileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit old_ {};
    void (*old_handler_)(int) = nullptr;
};

TEST(Dotfile, PathComesFromHome)
{
    struct Case {
        const char* home;  // null: unset
        bool ok;
        const char* expected;
    };
    const std::string long_home(4090, 'h');
    const Case cases[] = {
        {"/home/u", true, "/home/u/.kyv_history"},
        {"/", true, "//.kyv_history"},
        {nullptr, false, ""},
        {"", false, ""},
        {long_home.c_str(), false, ""},
    };
    for (const Case& c : cases) {
        ScopedEnv home("HOME", c.home);
        char out[4096] = "untouched";
        EXPECT_EQ(kyv_dotfile_path(".kyv_history", out, sizeof out), c.ok) << c.home;
        if (c.ok) {
            EXPECT_STREQ(out, c.expected);
        }
    }
}

TEST(Dotfile, ReplacesTheFileWholeAndLeavesNoTemporaryFile)
{
    TempTree tree({"dir/"});
    const std::string file = tree.path("dir/.kyv_bookmarks");
    tree.add("dir/.kyv_bookmarks", "old line that is longer than the new content\n");

    ASSERT_TRUE(kyv_write_lines_atomically(file.c_str(), {"/a", "", "/b c"}));
    EXPECT_EQ(kyv_read_file(file), "/a\n\n/b c\n");
    EXPECT_EQ(kyv_list_dir(tree.path("dir")), std::vector<std::string>{".kyv_bookmarks"});

    ASSERT_TRUE(kyv_write_lines_atomically(file.c_str(), {}));
    EXPECT_EQ(kyv_read_file(file), "");
    EXPECT_EQ(kyv_list_dir(tree.path("dir")), std::vector<std::string>{".kyv_bookmarks"});
}

TEST(Dotfile, KeepsTheModeOfTheOldFileAndMakesNewOnesPrivate)
{
    TempTree tree;
    const std::string old_file = tree.path("old");
    tree.add("old", "x\n");
    chmod(old_file.c_str(), 0640);
    ASSERT_TRUE(kyv_write_lines_atomically(old_file.c_str(), {"y"}));
    EXPECT_EQ(kyv_mode_of(old_file), 0640u);

    const std::string new_file = tree.path("new");
    ASSERT_TRUE(kyv_write_lines_atomically(new_file.c_str(), {"y"}));
    EXPECT_EQ(kyv_mode_of(new_file), 0600u);
}

TEST(Dotfile, WritesThroughSymbolicLinksAndKeepsThem)
{
    TempTree tree({"home/", "repo/dotfiles/"});
    tree.add("repo/dotfiles/history", "old\n");
    // A relative link to a relative link, and a dangling one.
    tree.link("../repo/dotfiles/history", "home/via");
    tree.link("via", "home/.kyv_history");
    tree.link("../repo/dotfiles/bookmarks", "home/.kyv_bookmarks");

    ASSERT_TRUE(kyv_write_lines_atomically(tree.path("home/.kyv_history").c_str(), {"new"}));
    EXPECT_TRUE(kyv_is_link(tree.path("home/.kyv_history")));
    EXPECT_TRUE(kyv_is_link(tree.path("home/via")));
    EXPECT_EQ(kyv_read_file(tree.path("repo/dotfiles/history")), "new\n");

    ASSERT_TRUE(kyv_write_lines_atomically(tree.path("home/.kyv_bookmarks").c_str(), {"/p"}));
    EXPECT_TRUE(kyv_is_link(tree.path("home/.kyv_bookmarks")));
    EXPECT_EQ(kyv_read_file(tree.path("repo/dotfiles/bookmarks")), "/p\n");

    EXPECT_EQ(kyv_list_dir(tree.path("repo/dotfiles")),
              (std::vector<std::string>{"bookmarks", "history"}));
    EXPECT_EQ(kyv_list_dir(tree.path("home")),
              (std::vector<std::string>{".kyv_bookmarks", ".kyv_history", "via"}));
}

TEST(Dotfile, FailedWriteLeavesTheOldFileByteForByte)
{
    TempTree tree;
    const std::string file = tree.path(".kyv_history");
    const std::string old_content = "first\nsecond\n";
    tree.add(".kyv_history", old_content);
    const std::string long_line(200, 'z');
    {
        ScopedFileSizeLimit limit(64);
        EXPECT_FALSE(kyv_write_lines_atomically(file.c_str(), {long_line.c_str()}));
    }
    EXPECT_EQ(kyv_read_file(file), old_content);
    EXPECT_EQ(kyv_list_dir(tree.root()), std::vector<std::string>{".kyv_history"});
}

TEST(Dotfile, RefusesWhatItCannotReplaceSafely)
{
    TempTree tree({"a_dir/", "plain"});
    tree.link("loop2", "loop1");
    tree.link("loop1", "loop2");
    const std::string cases[] = {
        tree.path("plain/.kyv_history"),  // the parent is a regular file
        tree.path("missing/.kyv_history"),
        tree.path("a_dir"),               // not a regular file
        tree.path("loop1"),               // links without end
    };
    for (const std::string& path : cases)
        EXPECT_FALSE(kyv_write_lines_atomically(path.c_str(), {"x"})) << path;
    EXPECT_EQ(kyv_list_dir(tree.root()),
              (std::vector<std::string>{"a_dir", "loop1", "loop2", "plain"}));
    EXPECT_TRUE(kyv_list_dir(tree.path("a_dir")).empty());
}

}  // namespace
