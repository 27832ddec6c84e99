/*
 * Checks the marks that Ctrl-Space sets on rows of the match list, and that they stay with their
 * entries when the index grows or is sorted and vanish when it is reset. Tests fill the global
 * index with made-up entries, press the key through ctrl_space(), and read the marks back as
 * paths, since a sort changes positions. Index, sort mode and selection are globals that outlive a
 * test, so the fixture resets them before and after each one.
 */
#include "state/selection.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "actions/marks.hpp"
#include "index/file_index.hpp"
#include "index/index_sort.hpp"
#include "temp_tree.hpp"

namespace {

class SelectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kyv_reset_files("/sel");
        sort_mode.store(SORT_NAME);
        kyv_clear_selections();
    }
    void TearDown() override
    {
        kyv_clear_selections();
        kyv_reset_files("");
        sort_mode.store(SORT_NAME);
    }

    std::vector<int> list;
    MatchList st;

    // Appends regular files with these paths and sizes.
    void add(const std::vector<std::pair<std::string, int64_t>>& specs)
    {
        std::vector<TestEntry> entries;
        for (const auto& [path, size] : specs)
            entries.push_back(kyv_test_made_up_entry(path, size));
        kyv_test_add_entries(entries);
    }

    // The match list holds every entry; Ctrl-Space on the row at cursor.
    void ctrl_space(int cursor)
    {
        {
            std::scoped_lock lock(files_mutex);
            // Row i shows entry i, so a cursor value is also a position in the index.
            list.resize(static_cast<size_t>(file_count));
            for (int i = 0; i < file_count; i++)
                list[static_cast<size_t>(i)] = i;
        }
        // Taken anew on each call, because the resize above may have moved the storage.
        st.matches = list.data();
        st.match_count = static_cast<int>(list.size());
        st.matches_sort_generation = index_sort_generation;  // the list as the user saw it
        st.cursor = cursor;
        kyv_toggle_highlighted_selection(st);
    }

    int position_of(const std::string& path) { return kyv_test_position_of(path); }

    // The paths that the selection stands for, in marking order, as Ctrl-X would read them.
    std::vector<std::string> selected_paths()
    {
        std::scoped_lock lock(files_mutex);
        // Must come before the positions are read: after a sort they are brought in line with the
        // new order here. It is called with files_mutex held, so the index cannot change between
        // this step and the loop.
        kyv_selection_follow_index();
        std::vector<std::string> out;
        for (int k = 0; k < selected_count; k++)
            if (selected_indices[k] >= 0 && selected_indices[k] < file_count)
                out.push_back(files[selected_indices[k]].path);
        return out;
    }

    bool is_selected(const std::string& path)
    {
        int at = position_of(path);
        std::scoped_lock lock(files_mutex);
        return kyv_is_selected(at);
    }
};

TEST_F(SelectionTest, TwiceOnARowMarksThenUnmarks)
{
    add({{"./a", 1}, {"./b", 2}});
    ctrl_space(1);
    EXPECT_EQ(selected_paths(), std::vector<std::string>{"./b"});
    EXPECT_TRUE(is_selected("./b"));
    EXPECT_FALSE(is_selected("./a"));
    EXPECT_EQ(st.cursor, 1);
    ctrl_space(1);
    EXPECT_EQ(selected_count, 0);
    EXPECT_FALSE(is_selected("./b"));
}

TEST_F(SelectionTest, UnmarkingKeepsTheOrderOfTheRest)
{
    add({{"./a", 1}, {"./b", 2}, {"./c", 3}, {"./d", 4}});
    ctrl_space(2);
    ctrl_space(0);
    ctrl_space(1);
    ctrl_space(3);
    // ./a was marked second of four; the later marks close the gap and keep their order.
    ctrl_space(0);  // unmark ./a
    EXPECT_EQ(selected_paths(), (std::vector<std::string>{"./c", "./b", "./d"}));
}

TEST_F(SelectionTest, FullTableRefusesMarkingAndUnmarking)
{
    std::vector<std::pair<std::string, int64_t>> specs;
    // Makes one entry more than the table can hold, so that an unmarked row is left once it is
    // full.
    for (int i = 0; i <= KYV_MAX_SELECTIONS; i++)
        specs.push_back({"./f" + std::to_string(i), i});
    add(specs);
    for (int i = 0; i < KYV_MAX_SELECTIONS; i++)
        ctrl_space(i);
    ASSERT_EQ(selected_count, KYV_MAX_SELECTIONS);

    // With the table full, the key changes nothing on either kind of row; clearing the selection
    // is what makes room again.
    ctrl_space(KYV_MAX_SELECTIONS);  // unmarked row
    ctrl_space(5);                   // marked row
    EXPECT_EQ(selected_count, KYV_MAX_SELECTIONS);
    EXPECT_TRUE(is_selected("./f5"));
    EXPECT_FALSE(is_selected("./f" + std::to_string(KYV_MAX_SELECTIONS)));

    kyv_clear_selections();
    EXPECT_EQ(selected_count, 0);
    EXPECT_FALSE(is_selected("./f5"));
}

TEST_F(SelectionTest, EmptyListDoesNothing)
{
    add({{"./a", 1}, {"./b", 2}});
    ctrl_space(0);
    // The old list and cursor 0 are still in place, so only the count says that no row is
    // highlighted. The earlier mark on ./a must survive.
    st.match_count = 0;
    kyv_toggle_highlighted_selection(st);
    EXPECT_EQ(selected_paths(), std::vector<std::string>{"./a"});
}

TEST_F(SelectionTest, FollowsItsEntriesAcrossSorts)
{
    // Name order a, b, c, d, e; size order e, c, a, d, b.
    add({{"./a", 30}, {"./b", 50}, {"./c", 20}, {"./d", 40}, {"./e", 10}});
    const std::vector<std::pair<const char*, std::function<void()>>> sorts = {
        {"Ctrl-V", [] { kyv_sort_files(); }},
        {"end of a run", [] { kyv_sort_files_at_walk_end(); }},
    };
    // Each round starts from name order with no marks. Sorting by size moves ./a from 0 to 2 and
    // ./e from 4 to 0, while ./d stays at 3. Marks left at positions 3, 0, 4 would then read ./d,
    // ./e, ./b.
    for (const auto& [name, sort] : sorts) {
        sort_mode.store(SORT_NAME);
        kyv_sort_files();
        kyv_clear_selections();
        ctrl_space(3);  // ./d
        ctrl_space(0);  // ./a
        ctrl_space(4);  // ./e
        sort_mode.store(SORT_SIZE);
        sort();
        EXPECT_EQ(selected_paths(), (std::vector<std::string>{"./d", "./a", "./e"})) << name;
        for (const char* path : {"./a", "./d", "./e"})
            EXPECT_TRUE(is_selected(path)) << name << " " << path;
        for (const char* path : {"./b", "./c"})
            EXPECT_FALSE(is_selected(path)) << name << " " << path;
        // Unmarking after the sort removes the entry the row shows.
        ctrl_space(position_of("./a"));
        EXPECT_EQ(selected_paths(), (std::vector<std::string>{"./d", "./e"})) << name;
    }
}

TEST_F(SelectionTest, NewEntriesDoNotMoveIt)
{
    add({{"./a", 1}, {"./b", 2}});
    ctrl_space(1);
    // New entries go to the end, so ./b keeps position 1 at first. The sort then puts ./0 in front
    // and moves ./b to position 2, and the mark has to go with it before ./00 is added.
    add({{"./0", 3}});
    EXPECT_EQ(selected_paths(), std::vector<std::string>{"./b"});
    kyv_sort_files();
    add({{"./00", 4}});
    EXPECT_EQ(selected_paths(), std::vector<std::string>{"./b"});
}

TEST_F(SelectionTest, ResetEmptiesIt)
{
    add({{"./a", 1}, {"./b", 2}});
    ctrl_space(0);
    ctrl_space(1);
    kyv_reset_files("/sel");
    // The same paths come back at the same positions, yet they are other entries now.
    add({{"./a", 1}, {"./b", 2}});
    // Positions 0 and 1 kept from before the reset would show both new entries as marked.
    EXPECT_FALSE(is_selected("./a"));
    EXPECT_FALSE(is_selected("./b"));
    EXPECT_EQ(selected_count, 0);
    EXPECT_TRUE(selected_paths().empty());
}

}  // namespace
