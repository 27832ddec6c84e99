/*
 * Tests how backup names are built and how deletion behaves around symbolic links, unwritable
 * directories, very long paths and a parent swapped for a link. The deletion tests lay out a real
 * temporary tree, delete relative to a directory descriptor or the working directory, and then
 * look at what is left. Return values are checked along with the surviving names, since a call
 * could report success and still remove too much.
 */
#include "actions/backup_delete.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "index/file_index.hpp"
#include "sys/fd.hpp"
#include "temp_tree.hpp"

namespace {

constexpr const char* SUFFIX = "_20240315_142530";

// lstat looks at the name itself, so a dangling link counts as existing. With stat, a link whose
// target is gone would pass as deleted.
bool exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// kyv_recursive_delete of a path below the tree's root, resolved from a descriptor of it.
int delete_below(const TempTree& tree, const char* path)
{
    UniqueFd root(open(tree.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return kyv_recursive_delete(root.get(), path);
}

}  // namespace

TEST(BackupDelete, BackupNames)
{
    struct Case {
        std::string path;
        const char* expected;
    };
    // The suffix goes before the last dot of the last component: app.tar.gz splits into app.tar
    // and .gz. A dot in a directory name such as v1.2 does not count, a leading dot leaves an
    // empty stem, and a trailing dot is kept as a bare extension.
    const Case cases[] = {
        {"./src/main.c", "./src/.main_20240315_142530.c.bak"},
        {"./Makefile", "./.Makefile_20240315_142530.bak"},
        {"./.bashrc", "./._20240315_142530.bashrc.bak"},
        {"./dist/app.tar.gz", "./dist/.app.tar_20240315_142530.gz.bak"},
        {"./notes.", "./.notes_20240315_142530..bak"},
        {"./v1.2/README", "./v1.2/.README_20240315_142530.bak"},
        {"./it's a -file.txt", "./.it's a -file_20240315_142530.txt.bak"},
        // Without a directory part the backup stays in the working directory.
        {"plain.txt", ".plain_20240315_142530.txt.bak"},
    };
    for (const Case& c : cases) {
        char out[KYV_PATH_MAX];
        ASSERT_TRUE(kyv_make_backup_path(c.path.c_str(), SUFFIX, out, sizeof out)) << c.path;
        EXPECT_STREQ(out, c.expected) << c.path;
    }
}

TEST(BackupDelete, BackupNameThatWouldNotFitIsRefused)
{
    // "./" + name + "." + suffix + ".bak" adds 23 bytes to a name without a dot.
    const size_t fits = KYV_PATH_MAX - 1 - 23;
    struct Case {
        size_t name_len;
        bool made;
    };
    // The longest name that fits, one byte more, and a name that fills the buffer alone. The first
    // gives KYV_PATH_MAX - 1 characters, which leaves one byte for the terminating null.
    for (const Case& c : {Case{fits, true}, Case{fits + 1, false}, Case{KYV_PATH_MAX, false}}) {
        std::string path = "./" + std::string(c.name_len, 'n');
        char out[KYV_PATH_MAX];
        bool made = kyv_make_backup_path(path.c_str(), SUFFIX, out, sizeof out);
        EXPECT_EQ(made, c.made) << c.name_len;
        if (made)
            EXPECT_EQ(std::string(out).size(), static_cast<size_t>(KYV_PATH_MAX - 1));
        else
            EXPECT_STREQ(out, "") << "no cut name is left behind";
    }
}

TEST(BackupDelete, RecursiveDeleteRemovesTheTreeButNotWhatLinksPointTo)
{
    TempTree tree({"top/a/b/c/deep.txt", "top/a/x.txt", "top/empty/", "top/f.txt",
                   "outside/keep.txt", "outside/sub/keep2.txt"});
    tree.link(tree.path("outside"), "top/a/to_outside");
    tree.link(tree.path("outside/keep.txt"), "top/to_file");
    tree.link("dangling-target", "top/dangling");
    // A fifo without a writer would block a plain open for reading, so the delete must not open it
    // that way.
    ASSERT_EQ(mkfifo(tree.path("top/fifo").c_str(), 0600), 0);

    EXPECT_EQ(delete_below(tree, "top"), 0);
    EXPECT_FALSE(exists(tree.path("top")));
    EXPECT_TRUE(exists(tree.path("outside/keep.txt")));
    EXPECT_TRUE(exists(tree.path("outside/sub/keep2.txt")));
}

TEST(BackupDelete, RecursiveDeleteOfALinkRemovesOnlyTheLink)
{
    TempTree tree({"target/inside.txt"});
    tree.link(tree.path("target"), "link");
    ScopedChdir here(tree.root());
    EXPECT_EQ(kyv_recursive_delete(AT_FDCWD, "./link"), 0);
    EXPECT_FALSE(exists("link"));
    EXPECT_TRUE(exists("target/inside.txt"));
    EXPECT_EQ(kyv_recursive_delete(AT_FDCWD, "./gone"), -1);
}

TEST(BackupDelete, RecursiveDeleteStopsAtALockedDirectory)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root may delete inside a directory without write permission";
    TempTree tree({"top/mid/locked/f.txt"});
    // Mode 0500 still lets the owner list and enter the directory but not unlink in it, so the
    // failure comes at f.txt, at the bottom of the tree.
    ASSERT_EQ(chmod(tree.path("top/mid/locked").c_str(), 0500), 0);
    EXPECT_EQ(delete_below(tree, "top"), -1);
    // The failing entry and every directory above it stay.
    EXPECT_TRUE(exists(tree.path("top/mid/locked/f.txt")));
    EXPECT_TRUE(exists(tree.path("top/mid")));
    EXPECT_TRUE(exists(tree.path("top")));
}

TEST(BackupDelete, RecursiveDeleteReachesBelowThePathLimit)
{
    // Names add up to more than a path buffer holds; the walk by descriptors still gets there.
    TempTree tree({"top/"});
    UniqueFd dir(open(tree.path("top").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const std::string name(200, 'd');
    // Thirty levels of 200 characters plus a slash make 6030 bytes. Each directory is made and
    // opened by its own name relative to the one before, so no call here takes the long path.
    for (int depth = 0; depth < 30; depth++) {
        ASSERT_EQ(mkdirat(dir.get(), name.c_str(), 0700), 0);
        // The argument is evaluated before reset runs, so the old descriptor is still open while
        // openat uses it.
        dir.reset(openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(dir);
    }
    UniqueFd file(openat(dir.get(), "leaf.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(file);
    EXPECT_EQ(delete_below(tree, "top"), 0);
    EXPECT_FALSE(exists(tree.path("top")));
}

TEST(BackupDelete, DeleteLeavesAPathWhoseParentBecameALink)
{
    // The question named ./a/b/...; meanwhile ./a was moved aside and replaced by a link to
    // an outside tree holding the same names. Nothing there may go, and nothing inside does.
    TempTree tree({"in/a/b/victim.txt", "in/a/b/dir/f.txt", "out/a/b/victim.txt",
                   "out/a/b/dir/f.txt"});
    // The move has to come first, to free the name for the link.
    ASSERT_EQ(rename(tree.path("in/a").c_str(), tree.path("in/a.moved").c_str()), 0);
    tree.link(tree.path("out/a"), "in/a");
    UniqueFd root(open(tree.path("in").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The same names exist behind the link, so -1 comes from refusing to go through it and not
    // from a missing file.
    EXPECT_EQ(kyv_recursive_delete(root.get(), "./a/b/dir"), -1);
    EXPECT_EQ(kyv_recursive_delete(root.get(), "./a/b/victim.txt"), -1);
    EXPECT_EQ(kyv_remove_beneath(root.get(), "./a/b/victim.txt"), -1);
    EXPECT_TRUE(exists(tree.path("out/a/b/victim.txt")));
    EXPECT_TRUE(exists(tree.path("out/a/b/dir/f.txt")));
    EXPECT_TRUE(exists(tree.path("in/a.moved/b/victim.txt")));
    EXPECT_TRUE(exists(tree.path("in/a")));
    // Paths that still resolve below the root go as before.
    EXPECT_EQ(kyv_recursive_delete(root.get(), "./a.moved/b/dir"), 0);
    EXPECT_EQ(kyv_remove_beneath(root.get(), "./a.moved/b/victim.txt"), 0);
    EXPECT_FALSE(exists(tree.path("in/a.moved/b/dir")));
    EXPECT_FALSE(exists(tree.path("in/a.moved/b/victim.txt")));
}
