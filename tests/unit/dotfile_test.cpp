/*
 * Checks how small line files in the home directory are found, read and replaced. The tests lay
 * out files, links, pipes and devices in a temporary tree, call the read or write functions, and
 * then look at the disk: content, mode, owner, whether a link is still a link, and a directory
 * listing that would show a leftover temporary file. HOME, the file-size limit and the SIGXFSZ
 * handler belong to the whole process, so they are changed for a scope and put back. The test of
 * file ownership runs only as the superuser.
 */
#include "sys/dotfile.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "sys/fd.hpp"
#include "temp_tree.hpp"

namespace {

// Names in a directory, sorted, without "." and "..".
std::vector<std::string> kyv_list_dir(const std::string& dir)
{
    std::vector<std::string> names;
    // A directory that cannot be opened gives an empty list, just like one without entries.
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(d);
    }
    // readdir returns names in no fixed order, so they are sorted for comparison with a literal
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

mode_t kyv_mode_of(const std::string& path)
{
    // Follows links, so for a link this is the mode of its target. The zeroed struct makes a
    // failed stat come out as mode 0.
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

bool kyv_is_link(const std::string& path)
{
    struct stat st {};
    // lstat looks at the link itself; stat would report the target and fail on a dangling link.
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Lowers the file-size limit for a scope, so that any write past it fails (for every user,
// the superuser included) with EFBIG instead of a signal.
class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &old_);
        // The signal is ignored before the limit drops, since its default action ends the process.
        // The destructor goes the other way round, raising the limit before the old handler
        // returns.
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = old_;
        // Only the soft limit changes. Lowering the hard one could not be undone without
        // privileges.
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

using Lines = std::optional<std::vector<std::string>>;

// A user id and group that no file of the tests' own belongs to.
constexpr uid_t KYV_OTHER_UID = 54321;
constexpr gid_t KYV_OTHER_GID = 54321;

TEST(Dotfile, PathComesFromHome)
{
    struct Case {
        const char* home;  // null: unset
        bool ok;
        const char* expected;
    };
    // 4090 bytes of home plus the 13 of "/.kyv_history" make 4103, too many for the 4096-byte
    // buffer, so the call must fail rather than cut the path.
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
        // After a failure the buffer is not looked at; callers may rely on the result alone.
        if (c.ok) {
            EXPECT_STREQ(out, c.expected);
        }
    }
}

TEST(Dotfile, ReplacesTheFileWholeAndLeavesNoTemporaryFile)
{
    TempTree tree({"dir/"});
    const std::string file = tree.path("dir/.kyv_bookmarks");
    // The old text is longer than the new one, so overwriting in place without truncating would
    // leave a visible tail.
    tree.add("dir/.kyv_bookmarks", "old line that is longer than the new content\n");

    ASSERT_TRUE(kyv_write_lines_atomically(file.c_str(), {"/a", "", "/b c"}));
    EXPECT_EQ(kyv_read_file(file), "/a\n\n/b c\n");
    EXPECT_EQ(kyv_list_dir(tree.path("dir")), std::vector<std::string>{".kyv_bookmarks"});

    // No lines means an empty file, not a removed one.
    ASSERT_TRUE(kyv_write_lines_atomically(file.c_str(), {}));
    EXPECT_EQ(kyv_read_file(file), "");
    EXPECT_EQ(kyv_list_dir(tree.path("dir")), std::vector<std::string>{".kyv_bookmarks"});
}

TEST(Dotfile, KeepsTheModeOfTheOldFileAndMakesNewOnesPrivate)
{
    TempTree tree;
    const std::string old_file = tree.path("old");
    tree.add("old", "x\n");
    // Set explicitly because the umask could alter the mode at creation. 0640 differs from the
    // 0600 of new files, so a mode that was not carried over shows up.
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
    // .kyv_history leads to via and from there to ../repo/dotfiles/history. Relative targets count
    // from the directory of the link that holds them, here home/, not from the working directory.
    tree.link("via", "home/.kyv_history");
    tree.link("../repo/dotfiles/bookmarks", "home/.kyv_bookmarks");

    ASSERT_TRUE(kyv_write_lines_atomically(tree.path("home/.kyv_history").c_str(), {"new"}));
    EXPECT_TRUE(kyv_is_link(tree.path("home/.kyv_history")));
    EXPECT_TRUE(kyv_is_link(tree.path("home/via")));
    EXPECT_EQ(kyv_read_file(tree.path("repo/dotfiles/history")), "new\n");

    // The target does not exist yet but its directory does, so the write has to create the file
    // there and leave the link alone.
    ASSERT_TRUE(kyv_write_lines_atomically(tree.path("home/.kyv_bookmarks").c_str(), {"/p"}));
    EXPECT_TRUE(kyv_is_link(tree.path("home/.kyv_bookmarks")));
    EXPECT_EQ(kyv_read_file(tree.path("repo/dotfiles/bookmarks")), "/p\n");

    // Both directories are listed, since a temporary file could be left beside the link or beside
    // its target.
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
        // The line and its feed are 201 bytes. A write may still store the first 64 and fail only
        // on the next call, so a short write must not pass for success. The scope ends before the
        // checks, as the limit applies to whatever file this process writes.
        ScopedFileSizeLimit limit(64);
        EXPECT_FALSE(kyv_write_lines_atomically(file.c_str(), {long_line.c_str()}));
    }
    EXPECT_EQ(kyv_read_file(file), old_content);
    EXPECT_EQ(kyv_list_dir(tree.root()), std::vector<std::string>{".kyv_history"});
}

TEST(Dotfile, RefusesWhatItCannotReplaceSafely)
{
    TempTree tree({"a_dir/", "plain"});
    // The two links name each other, so following them has to stop at some point and report
    // failure.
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
    // The refusals must also leave nothing behind: no missing/ directory, no temporary file, and
    // both links in place.
    EXPECT_EQ(kyv_list_dir(tree.root()),
              (std::vector<std::string>{"a_dir", "loop1", "loop2", "plain"}));
    EXPECT_TRUE(kyv_list_dir(tree.path("a_dir")).empty());
}

TEST(Dotfile, ReadsRegularFilesOnlyAndNoMoreThanIsKept)
{
    TempTree tree({"dir/"});
    tree.add("three", "a\nb\nc\n");
    tree.add("long", "abcdef\nxy\nlast without feed");
    // A plain open for reading would wait here for a writer, so a reader that does not guard
    // against pipes hangs the test instead of failing it.
    ASSERT_EQ(mkfifo(tree.path("fifo").c_str(), 0600), 0);
    tree.link("/dev/zero", "zero");
    tree.link("/dev/null", "null");
    tree.link("fifo", "to_fifo");
    tree.link("three", "to_three");
    // 8 GiB of zero bytes without a line feed, sparse so that it costs no disk.
    {
        UniqueFd fd(open(tree.path("huge").c_str(), O_WRONLY | O_CREAT, 0600));
        ASSERT_TRUE(fd);
        // off_t is widened before the shift; 8 << 30 does not fit in a 32-bit int.
        ASSERT_EQ(ftruncate(fd.get(), off_t{8} << 30), 0);
    }
    // Many short lines: only the first ones are read.
    std::string many;
    for (int i = 0; i < 200000; i++)
        many += std::to_string(i) + "\n";
    tree.add("many", many);
    // A listening socket in the file system.
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    const std::string sock_path = tree.path("sock");
    // sun_path is a small fixed array, so a long temporary directory stops the test here, before
    // strcpy could run past its end.
    ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, sock_path.c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    listen(sock, 1);

    // An expected nullopt means that the name must be refused outright, which is different from a
    // file with no lines.
    struct Case {
        const char* name;
        int max_lines;
        size_t max_len;
        Lines expected;
    };
    // In "long" with 3 bytes to a line, "abcdef" becomes "abc", the rest up to its feed is
    // dropped, and the unterminated last line still counts as "las". In "huge" the single line of
    // 255 zero bytes must come back without a search through 8 GiB for its end.
    const Case cases[] = {
        {"three", 10, 255, std::vector<std::string>{"a", "b", "c"}},
        {"three", 2, 255, std::vector<std::string>{"a", "b"}},
        {"to_three", 10, 255, std::vector<std::string>{"a", "b", "c"}},
        // An over-long line keeps its first bytes; the next line starts after its feed.
        {"long", 10, 3, std::vector<std::string>{"abc", "xy", "las"}},
        {"huge", 10, 255, std::vector<std::string>{std::string(255, '\0')}},
        {"many", 100, 4096, std::nullopt},  // checked below
        {"fifo", 10, 255, std::nullopt},
        {"to_fifo", 10, 255, std::nullopt},
        {"zero", 10, 255, std::nullopt},
        {"null", 10, 255, std::nullopt},
        {"sock", 10, 255, std::nullopt},
        {"dir", 10, 255, std::nullopt},
        {"missing", 10, 255, std::nullopt},
    };
    for (const Case& c : cases) {
        Lines got = kyv_read_lines(tree.path(c.name).c_str(), c.max_lines, c.max_len);
        // The lines count up from 0, so the hundredth and last one kept is "99".
        if (std::string(c.name) == "many") {
            ASSERT_TRUE(got);
            ASSERT_EQ(got->size(), 100u);
            EXPECT_EQ(got->back(), "99");
            continue;
        }
        EXPECT_EQ(got, c.expected) << c.name;
    }
    close(sock);
}

TEST(Dotfile, ReadFromHomeCountsAPipeAsNoFile)
{
    TempTree home;
    ScopedEnv env("HOME", home.root().c_str());
    // A missing file, a pipe and an unset HOME give the caller the same answer: nothing to read.
    EXPECT_EQ(kyv_read_dotfile(".kyv_history", 10, 255), std::nullopt);
    ASSERT_EQ(mkfifo(home.path(".kyv_history").c_str(), 0600), 0);
    EXPECT_EQ(kyv_read_dotfile(".kyv_history", 10, 255), std::nullopt);
    home.add(".kyv_bookmarks", "/a\n");
    EXPECT_EQ(kyv_read_dotfile(".kyv_bookmarks", 100, 4096), (std::vector<std::string>{"/a"}));
    // Shadows the outer setting until the end of the test; the two are undone in reverse order.
    ScopedEnv no_home("HOME", nullptr);
    EXPECT_EQ(kyv_read_dotfile(".kyv_bookmarks", 100, 4096), std::nullopt);
}

// Run as the superuser with another user's HOME, a link of that user must not lead a read
// or a rewrite to a file of the superuser's; nor a link of ours to a file of theirs.
TEST(Dotfile, FollowsOnlyLinksThatAreOursToFilesThatAreOurs)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to give files to another user";
    }
    TempTree tree({"home/", "secret/"});
    const std::string secret_text = "line1\nline2\nline3\n";
    tree.add("secret/ours", secret_text);
    tree.add("secret/theirs", secret_text);
    ASSERT_EQ(chown(tree.path("secret/theirs").c_str(), KYV_OTHER_UID, KYV_OTHER_GID), 0);
    // lchown changes the owner of the link, where chown would follow it and give away the target.
    auto their_link = [&](const std::string& target, const std::string& name) {
        tree.link(target, name);
        ASSERT_EQ(lchown(tree.path(name).c_str(), KYV_OTHER_UID, KYV_OTHER_GID), 0);
    };
    their_link(tree.path("secret/ours"), "home/their_link");
    tree.link(tree.path("secret/theirs"), "home/our_link_to_theirs");
    their_link(tree.path("secret/ours"), "home/their_hop");
    // Both the first link and the final file are ours; only the hop between them is not. Checking
    // just the two ends would let this one through.
    tree.link("their_hop", "home/our_link_via_theirs");
    // The target does not exist, so a write that followed the link would create secret/planted,
    // which the listing of secret/ below would show.
    their_link(tree.path("secret/planted"), "home/their_dangling");
    tree.link(tree.path("secret/ours"), "home/our_link");

    struct Case {
        const char* name;
        bool followed;
    };
    const Case cases[] = {
        {"their_link", false},
        {"our_link_to_theirs", false},
        {"our_link_via_theirs", false},
        {"their_dangling", false},
        {"our_link", true},
    };
    for (const Case& c : cases) {
        const std::string link = tree.path("home/" + std::string(c.name));
        // The read comes first because the write replaces the content when the link is followed.
        Lines got = kyv_read_lines(link.c_str(), 10, 255);
        EXPECT_EQ(got.has_value(), c.followed) << c.name;
        EXPECT_EQ(kyv_write_lines_atomically(link.c_str(), {"new"}), c.followed) << c.name;
        EXPECT_TRUE(kyv_is_link(link)) << c.name;
    }
    // The refused writes left their file alone, while "new" in ours came through our_link.
    EXPECT_EQ(kyv_read_file(tree.path("secret/theirs")), secret_text);
    EXPECT_EQ(kyv_read_file(tree.path("secret/ours")), "new\n");
    EXPECT_EQ(kyv_list_dir(tree.path("secret")), (std::vector<std::string>{"ours", "theirs"}));

    // A dot-file of another user that is no link is theirs to keep: read, rewritten, and
    // still theirs.
    const std::string plain = tree.path("home/plain");
    tree.add("home/plain", "old\n");
    ASSERT_EQ(chown(plain.c_str(), KYV_OTHER_UID, KYV_OTHER_GID), 0);
    EXPECT_EQ(kyv_read_lines(plain.c_str(), 10, 255), (std::vector<std::string>{"old"}));
    // A file created by the superuser would belong to the superuser, so the rewrite has to hand
    // the old owner on.
    ASSERT_TRUE(kyv_write_lines_atomically(plain.c_str(), {"new"}));
    struct stat st {};
    ASSERT_EQ(stat(plain.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, KYV_OTHER_UID);
    EXPECT_EQ(kyv_read_file(plain), "new\n");
}

TEST(Dotfile, KeepsAFileItsOwnerMadeReadOnly)
{
    TempTree tree({"repo/"});
    struct Case {
        mode_t mode;
        bool replaced;
    };
    // The owner's write bit, 0200, decides. 0500 and 0044 lack it and are kept; 0200 has it and is
    // replaced although the owner cannot read it. The superuser can write whatever the mode says,
    // so under that user the refusal has to come from the bits and not from a failed open.
    const Case cases[] = {
        {0444, false}, {0400, false}, {0500, false}, {0044, false},
        {0644, true}, {0600, true}, {0200, true},
    };
    for (const Case& c : cases) {
        const std::string file = tree.path("history");
        tree.add("history", "old\n");
        ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
        EXPECT_EQ(kyv_write_lines_atomically(file.c_str(), {"new"}), c.replaced) << c.mode;
        EXPECT_EQ(kyv_mode_of(file), c.mode);
        // Modes such as 0200 and 0044 would keep an ordinary user from reading the result back.
        chmod(file.c_str(), 0600);
        EXPECT_EQ(kyv_read_file(file), c.replaced ? "new\n" : "old\n") << c.mode;
        // The same through a link of ours: the file it leads to decides.
        tree.add("repo/history", "old\n");
        ASSERT_EQ(chmod(tree.path("repo/history").c_str(), c.mode), 0);
        // A link cannot be made over an existing name, so the one from the last round goes first;
        // in the first round there is none to remove.
        unlink(tree.path("via").c_str());
        tree.link("repo/history", "via");
        EXPECT_EQ(kyv_write_lines_atomically(tree.path("via").c_str(), {"new"}), c.replaced);
        EXPECT_EQ(kyv_mode_of(tree.path("repo/history")), c.mode);
        chmod(tree.path("repo/history").c_str(), 0600);
        // The next round starts with a new file, and the final listing then holds just repo and
        // via.
        unlink(file.c_str());
    }
    EXPECT_EQ(kyv_list_dir(tree.root()), (std::vector<std::string>{"repo", "via"}));
    EXPECT_EQ(kyv_list_dir(tree.path("repo")), std::vector<std::string>{"history"});
}

}  // namespace
