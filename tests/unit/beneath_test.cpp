/*
 * Checks that paths are opened relative to a held directory without following links or leaving it,
 * and that a path can be split into an open parent and a last name. One table of paths and
 * expected errno values runs through two openers, so a difference between them shows up as a
 * failure that names the opener.
 */
#include "sys/beneath.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "temp_tree.hpp"

namespace {

using OpenFunc = int (*)(int, const char*, int);

struct Case {
    const char* path;
    int flags;
    int error;  // 0: opens
};

// The same answers from openat2 and from the walk one component at a time.
void check_cases(OpenFunc open_func, const char* which)
{
    TempTree tree({"in/a/b/f.txt", "in/a/b/c/", "out/a/b/f.txt", "out/secret.txt"});
    tree.link("../out/a", "in/swapped");
    tree.link("a", "in/inner_link");
    tree.link("f.txt", "in/a/b/file_link");
    // From in/a this leads to out, so ./a/up/secret.txt names a file that exists; ELOOP shows that
    // the link was refused, not that the target was missing.
    tree.link("../../out", "in/a/up");
    UniqueFd root(open(tree.path("in").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(root);
    // The table keeps a pointer into this string, so it has to outlive the loop.
    const std::string absolute = tree.path("out/secret.txt");
    const Case cases[] = {
        {".", O_RDONLY | O_DIRECTORY, 0},
        {"./a/b", O_RDONLY | O_DIRECTORY, 0},
        {"./a/b/f.txt", O_RDONLY, 0},
        {"a//b/./c/", O_RDONLY | O_DIRECTORY, 0},
        // A link anywhere on the way is not followed, inside the tree or out of it.
        {"./swapped/b", O_RDONLY | O_DIRECTORY, ELOOP},
        {"./swapped", O_RDONLY | O_DIRECTORY, ELOOP},
        {"./inner_link/b", O_RDONLY | O_DIRECTORY, ELOOP},
        {"./a/b/file_link", O_RDONLY, ELOOP},
        {"./a/up/secret.txt", O_RDONLY, ELOOP},
        // Nothing outside the held directory is reached.
        {"../out/secret.txt", O_RDONLY, EXDEV},
        {absolute.c_str(), O_RDONLY, EXDEV},
        {"./a/missing", O_RDONLY, ENOENT},
        {"./a/b/f.txt", O_RDONLY | O_DIRECTORY, ENOTDIR},
    };
    for (const Case& c : cases) {
        // Cleared so that an error left by an earlier case cannot pass for this one's.
        errno = 0;
        UniqueFd fd(open_func(root.get(), c.path, c.flags));
        if (c.error == 0) {
            EXPECT_TRUE(fd) << which << " " << c.path << ": " << std::strerror(errno);
            // The flags in the table lack O_CLOEXEC, so the opener has to add it.
            EXPECT_TRUE(fcntl(fd.get(), F_GETFD) & FD_CLOEXEC) << which << " " << c.path;
        } else {
            EXPECT_FALSE(fd) << which << " " << c.path;
            EXPECT_EQ(errno, c.error) << which << " " << c.path;
        }
    }
}

}  // namespace

TEST(Beneath, OpensOnlyBelowTheHeldDirectoryWithoutLinks)
{
    check_cases(kyv_open_beneath, "openat2");
    check_cases(kyv_open_beneath_by_components, "components");
}

TEST(Beneath, ParentAndLastComponent)
{
    TempTree tree({"a/b/f.txt"});
    tree.link("a", "lnk");
    UniqueFd root(open(tree.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct Case {
        const char* path;
        bool opens;
        const char* name;
    };
    // The last component need not exist: there is no top_level in the tree and its parent still
    // opens. The name is filled in even when opening fails, and a trailing slash is dropped.
    const Case cases[] = {
        {"./a/b/f.txt", true, "f.txt"},
        {"./a/b/", true, "b"},
        {"top_level", true, "top_level"},
        {"./lnk/b", false, "b"},
        {"./a/..", false, ".."},
        {".", false, "."},
        {"/", false, ""},
    };
    for (const Case& c : cases) {
        std::string name;
        UniqueFd parent = kyv_open_parent_beneath(root.get(), c.path, name);
        EXPECT_EQ(static_cast<bool>(parent), c.opens) << c.path;
        EXPECT_EQ(name, c.name) << c.path;
    }
}
