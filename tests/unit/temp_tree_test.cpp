#include "temp_tree.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

// Removing a tree leaves what its links point to as it was, a locked file's mode included.
TEST(TempTree, RemovalLeavesLinkTargetsAlone)
{
    TempTree outside;
    outside.add("target", "kept");
    ASSERT_EQ(chmod(outside.path("target").c_str(), 0640), 0);
    {
        TempTree tree;
        tree.add("dir/locked/");
        tree.link(outside.path("target"), "dir/link");
        tree.link(outside.path("target"), "top-link");
        ASSERT_EQ(chmod(tree.path("dir/locked").c_str(), 0), 0);
    }
    struct stat st;
    ASSERT_EQ(stat(outside.path("target").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(kyv_read_file(outside.path("target")), "kept");
}

}  // namespace
