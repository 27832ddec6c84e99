/*
 * Runs tables of single key presses through kyv_move_highlight and checks where the cursor and the
 * scroll offset end up. A test lists its cases and hands them to check_moves, which builds a new
 * InterfaceState per case, so no case depends on the one before it. Nothing is drawn: the list
 * height is a plain number in the state, and curses supplies the key codes.
 */
#include "interface/interface_loop.hpp"

#include <gtest/gtest.h>

#include "ui/curses.hpp"

namespace {

// The tables fill this by position, so a field added or moved here shifts the meaning of their
// rows. The cursor counts matches from the start of the list, not screen rows.
struct MoveCase {
    const char* name;
    int match_count;
    int list_height;
    int cursor;
    int scroll_offset;
    int key;
    int want_cursor;
    int want_scroll_offset;
};

template <size_t N>
void check_moves(const MoveCase (&cases)[N])
{
    for (const MoveCase& c : cases) {
        InterfaceState st;
        st.list.match_count = c.match_count;
        st.screen.list_height = c.list_height;
        st.list.cursor = c.cursor;
        st.list.scroll_offset = c.scroll_offset;
        kyv_move_highlight(st, c.key);
        // EXPECT rather than ASSERT lets the remaining cases run after a mismatch.
        EXPECT_EQ(st.list.cursor, c.want_cursor) << c.name;
        EXPECT_EQ(st.list.scroll_offset, c.want_scroll_offset) << c.name;
    }
}

// The page and end keys move the highlight by a list height or to an end of the matches;
// the list scrolls only as far as the highlight needs, as for Up and Down.
TEST(MoveHighlight, PageAndEndKeys)
{
    // With ten rows at offset 0, matches 0 to 9 show, so paging to 10 needs offset 10 - 10 + 1 =
    // 1. Going up from 20 to 10 at offset 11, the new cursor lies above the window and the offset
    // becomes 10.
    const MoveCase cases[] = {
        {"page down from the top", 100, 10, 0, 0, KEY_NPAGE, 10, 1},
        {"page down twice", 100, 10, 10, 1, KEY_NPAGE, 20, 11},
        {"page down from inside the rows", 100, 10, 2, 0, KEY_NPAGE, 12, 3},
        {"page down near the end stops at the last", 100, 10, 95, 90, KEY_NPAGE, 99, 90},
        {"page down at the last", 100, 10, 99, 90, KEY_NPAGE, 99, 90},
        {"page down, fewer matches than rows", 5, 10, 1, 0, KEY_NPAGE, 4, 0},
        {"page up", 100, 10, 20, 11, KEY_PPAGE, 10, 10},
        {"page up near the top stops at the first", 100, 10, 4, 0, KEY_PPAGE, 0, 0},
        {"page up keeps the offset while on screen", 100, 10, 25, 10, KEY_PPAGE, 15, 10},
        {"home", 100, 10, 57, 50, KEY_HOME, 0, 0},
        {"end", 100, 10, 3, 0, KEY_END, 99, 90},
        {"end, fewer matches than rows", 5, 10, 0, 0, KEY_END, 4, 0},
        {"end with no matches", 0, 10, 0, 0, KEY_END, 0, 0},
        {"home with no matches", 0, 10, 0, 0, KEY_HOME, 0, 0},
        {"page down with no matches", 0, 10, 0, 0, KEY_NPAGE, 0, 0},
        {"page up with no matches", 0, 10, 0, 0, KEY_PPAGE, 0, 0},
        {"a one-row list pages by one", 10, 1, 3, 3, KEY_NPAGE, 4, 4},
        {"no list rows: still moves one", 10, 0, 3, 0, KEY_NPAGE, 4, 0},
    };
    check_moves(cases);
}

// Up and Down keep their one-row steps beside the new keys.
TEST(MoveHighlight, UpAndDownUnchanged)
{
    const MoveCase cases[] = {
        {"down inside", 100, 10, 3, 0, KEY_DOWN, 4, 0},
        {"down at the bottom row scrolls one", 100, 10, 9, 0, KEY_DOWN, 10, 1},
        {"up at the top row scrolls one", 100, 10, 10, 10, KEY_UP, 9, 9},
        {"up at the first", 100, 10, 0, 0, KEY_UP, 0, 0},
        {"down at the last", 100, 10, 99, 90, KEY_DOWN, 99, 90},
    };
    check_moves(cases);
}

}  // namespace
