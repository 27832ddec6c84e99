/*
 * Checks the text the list view puts on screen by calling its builders with fixed inputs and
 * comparing the results. Small wrappers supply a buffer and hand back a std::string, so tests can
 * compare contents and slice a row by byte offset. Two process-wide settings shape the results:
 * the time zone, pinned by the UtcTime fixture, and the LC_CTYPE locale, which the tests that need
 * UTF-8 set and put back, or skip when it is absent.
 */
#include "ui/list_view.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>

#include "index/file_index.hpp"
#include "query/match_list.hpp"
#include "temp_tree.hpp"
#include "ui/text.hpp"

namespace {

std::string format_size(int64_t size)
{
    char out[KYV_SIZE_TEXT];
    kyv_format_size(size, out);
    return out;
}

// The entry keeps the path pointer without a copy, so the caller's string must outlive it.
// lower_path is the same pointer and is not lower-cased.
FileEntry make_entry(const char* path, int64_t size, bool is_dir, char status, int64_t mtime)
{
    FileEntry entry{};
    entry.path = path;
    entry.lower_path = path;
    entry.size = size;
    entry.mtime = mtime;
    entry.is_dir = is_dir;
    entry.git_status = status;
    entry.path_len = static_cast<uint16_t>(std::strlen(path));
    return entry;
}

std::string row_text(int width, const FileEntry& entry, bool bookmarked)
{
    // The X filling makes a row without its terminator come back with trailing X's instead of
    // passing by chance. c_str() then ends the result at the first zero byte.
    std::string out(static_cast<size_t>(width) * KYV_ROW_BYTES_PER_COLUMN + 1, 'X');
    kyv_build_row_text(out.data(), out.size(), width, entry, bookmarked);
    return out.c_str();
}

// Local time is UTC for the length of a test, so dates are fixed.
class UtcTime : public ::testing::Test {
protected:
    // tz_ is a member and so is built before SetUp runs; tzset then makes the C library read the
    // zone again.
    void SetUp() override { tzset(); }
    void TearDown() override { tzset(); }
    ScopedEnv tz_{"TZ", "UTC"};
    // 2024-03-05 14:07 UTC.
    static constexpr int64_t when = 1709647620;
};

}  // namespace

// 1048575 is below 1 MB, so it stays in KB and only then rounds from 1023.999 to 1024.0. No unit
// follows TB, so 2^50 prints as 1024.0TB. Negative sizes are printed as plain bytes, INT64_MIN
// included, whose negation would overflow.
TEST(FormatSize, UnitChosenBeforeRoundingAndStopsAtTerabytes)
{
    constexpr int64_t gib = int64_t{1} << 30;
    const struct {
        int64_t size;
        const char* text;
    } cases[] = {
        {0, "0B"},
        {1023, "1023B"},
        {1024, "1.0KB"},
        {1536, "1.5KB"},
        {1048575, "1024.0KB"},
        {1048576, "1.0MB"},
        {5 * gib, "5.0GB"},
        {int64_t{1} << 50, "1024.0TB"},
        {INT64_MAX, "8388608.0TB"},
        {-5, "-5B"},
        {INT64_MIN, "-9223372036854775808B"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_size(c.size), c.text) << c.size;
}

TEST_F(UtcTime, DateIsLocalMinutesOrBlanksWhenUnconvertible)
{
    char out[KYV_DATE_TEXT];
    kyv_format_date(when, out);
    EXPECT_STREQ(out, "2024-03-05 14:07");
    // The year of this time does not fit the int in struct tm. The blanks are as wide as a date,
    // so the columns of a row hold.
    kyv_format_date(INT64_MAX, out);
    EXPECT_EQ(std::string(out), std::string(KYV_DATE_WIDTH, ' '));
}

// At width 60 a row has 57 columns: 7 of markers, the path, the size right-aligned to end in
// column 39, a space, and 16 of date from column 41. A directory's size field stays blank,
// whatever its size.
TEST_F(UtcTime, RowsAtWidthSixtyPlaceSizeAndDateInFixedColumns)
{
    const struct {
        FileEntry entry;
        bool bookmarked;
        const char* prefix;
        const char* size_text;
    } rows[] = {
        {make_entry("./src/main.c", 999, false, ' ', when), false, "       ", "999B"},
        {make_entry("./docs", 4096, true, ' ', when), true, " * [D] ", ""},
        {make_entry("./README.md", int64_t{1} << 17, false, 'M', when), false, "M      ",
         "128.0KB"},
    };
    for (const auto& r : rows) {
        std::string row = row_text(60, r.entry, r.bookmarked);
        SCOPED_TRACE(row);
        ASSERT_EQ(row.size(), 57u);
        EXPECT_EQ(row.substr(0, 7), r.prefix);
        std::string path = r.entry.path;
        EXPECT_EQ(row.substr(7, path.size()), path);
        size_t size_len = std::strlen(r.size_text);
        size_t size_start = 40 - size_len;
        EXPECT_EQ(row.substr(7 + path.size(), size_start - 7 - path.size()),
                  std::string(size_start - 7 - path.size(), ' '));
        EXPECT_EQ(row.substr(size_start, size_len), r.size_text);
        EXPECT_EQ(row[40], ' ');
        EXPECT_EQ(row.substr(41, 16), "2024-03-05 14:07");
    }
}

// Seven marker columns leave 33 of the 40 for the path, so the last 2 of its 35 bytes are cut.
// Size and date are both left out.
TEST_F(UtcTime, NarrowRowCutsThePathAndShowsNoDate)
{
    const char* path = "./some/long/path/to/a/file/name.txt";
    std::string row = row_text(40, make_entry(path, 10, false, '?', when), false);
    EXPECT_EQ(row, "?      " + std::string(path, 33));
}

// One byte past 42 drops both size and date, though the path itself still fits; the row then ends
// right after the path.
TEST_F(UtcTime, WideRowShowsDateForPathsUpToFortyTwoBytes)
{
    std::string fits = "./" + std::string(40, 'a');
    std::string too_long = fits + "b";
    std::string row = row_text(80, make_entry(fits.c_str(), 1, false, ' ', when), false);
    EXPECT_EQ(row.size(), 77u);
    EXPECT_EQ(row.substr(61, 16), "2024-03-05 14:07");
    row = row_text(80, make_entry(too_long.c_str(), 1, false, ' ', when), false);
    EXPECT_EQ(row, "       " + too_long);
}

// The result is a byte count within the limit. With limit 3, "ab" and a two-byte character give 2,
// since the third byte alone would be half a character. Stray continuation bytes belong to no
// character, so there the cut stays at the limit.
TEST(Utf8Clip, NeverLeavesHalfASequenceAtTheCut)
{
    const struct {
        const char* text;
        size_t limit;
        size_t shown;
    } cases[] = {
        {"ab\xc3\xa9", 3, 2},            // é split after its lead byte
        {"ab\xc3\xa9", 4, 4},            // fits whole
        {"\xe6\x97\xa5\xe6\x9c\xac", 5, 3},  // 日本 cut inside the second character
        {"\xe6\x97\xa5\xe6\x9c\xac", 4, 3},
        {"\xf0\x9f\x98\x80x", 3, 0},     // a four-byte emoji that does not fit
        {"\xf0\x9f\x98\x80x", 4, 4},
        {"ab\xa9\xa9\xa9\xa9z", 4, 4},   // stray continuation bytes: cut where they fall
        {"caf\xe9!", 4, 4},              // Latin-1 byte, not UTF-8
    };
    for (const auto& c : cases)
        EXPECT_EQ(kyv_utf8_clip(c.text, std::strlen(c.text), c.limit), c.shown)
            << c.text << " limit " << c.limit;
}

TEST_F(UtcTime, RowCutInsideAUtf8NameDropsTheWholeCharacter)
{
    // These cuts count bytes. Widths 13 and 14 leave 6 and 7 after the markers; ./ and the first
    // character take 5, and both characters need 8, which width 15 gives. Counted in screen
    // columns, both would fit at width 13.
    FileEntry entry = make_entry("./\xe6\x97\xa5\xe6\x9c\xac.txt", 1, false, ' ', when);
    EXPECT_EQ(row_text(13, entry, false), "       ./\xe6\x97\xa5");
    EXPECT_EQ(row_text(14, entry, false), "       ./\xe6\x97\xa5");
    EXPECT_EQ(row_text(15, entry, false), "       ./\xe6\x97\xa5\xe6\x9c\xac");
}

// The order is selected, highlighted, bookmarked, git status, directory. Status A and D have no
// style of their own, so the entry falls through to directory or plain.
TEST(RowStyle, FirstTestThatHoldsWins)
{
    const struct {
        bool selected, highlighted, bookmarked;
        char status;
        bool is_dir;
        RowStyle style;
    } cases[] = {
        {true, true, true, 'M', true, ROW_SELECTED},
        {false, true, true, 'M', true, ROW_HIGHLIGHTED},
        {false, false, true, 'M', false, ROW_BOOKMARKED},
        {false, false, false, 'M', true, ROW_MODIFIED},
        {false, false, false, '?', true, ROW_UNTRACKED},
        {false, false, false, 'A', true, ROW_DIRECTORY},
        {false, false, false, 'D', false, ROW_PLAIN},
        {false, false, false, ' ', false, ROW_PLAIN},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kyv_row_style(c.selected, c.highlighted, c.bookmarked, c.status, c.is_dir),
                  c.style);
}

// Sorting by name and fuzzy search have no tag. Until indexing is complete the sort tag is dropped
// too, even with SORT_SIZE set, and the file count is added. The returned length leaves out the
// terminator.
TEST(HeaderText, TagsStandInOrderSortRegexBookmarks)
{
    const struct {
        bool complete;
        int sort, search;
        bool bookmarks_only;
        const char* query;
        const char* text;
    } cases[] = {
        {true, SORT_SIZE, SEARCH_REGEX, true, "abc", "[SIZE] [REGEX] [*] Search: abc"},
        {true, SORT_DATE, SEARCH_FUZZY, false, "x", "[DATE] Search: x"},
        {true, SORT_NAME, SEARCH_FUZZY, false, "", "Search: "},
        {false, SORT_SIZE, SEARCH_REGEX, true, "abc",
         "[REGEX] [*] Search: abc (indexing... 42 files)"},
        {false, SORT_NAME, SEARCH_FUZZY, false, "", "Search:  (indexing... 42 files)"},
    };
    for (const auto& c : cases) {
        char out[KYV_HEADER_TEXT];
        int length = kyv_build_header_text(out, sizeof out, c.query, 42, c.complete, c.sort,
                                           c.search, c.bookmarks_only);
        EXPECT_STREQ(out, c.text);
        EXPECT_EQ(length, static_cast<int>(std::strlen(c.text)));
    }
}

// With the bookmarks filter off, ^F reads *ONLY; with fuzzy search on, ^E reads REGEX. The second
// text is 2 shorter because ALL replaces *ONLY, while the other words swapped are equally long.
TEST(StatusText, NamesTheSortInForceAndTheModesTheKeysSwitchTo)
{
    char out[KYV_STATUS_TEXT];
    kyv_build_status_text(out, SORT_NAME, false, SEARCH_FUZZY);
    EXPECT_STREQ(out, "^V:Sort NAME | ^P:Preview | ^S:Bookmark | ^F:*ONLY | ^E:REGEX | ?:Help | "
                      "^C:Quit");
    EXPECT_EQ(std::strlen(out), 80u);
    kyv_build_status_text(out, SORT_DATE, true, SEARCH_REGEX);
    EXPECT_STREQ(out, "^V:Sort DATE | ^P:Preview | ^S:Bookmark | ^F:ALL | ^E:FUZZY | ?:Help | "
                      "^C:Quit");
    EXPECT_EQ(std::strlen(out), 78u);
}

// In a UTF-8 character type a wide character takes two columns and its three bytes; the
// size and date stay in their columns on screen.
TEST_F(UtcTime, Utf8NamesAreMeasuredInScreenColumns)
{
    const char* old = std::setlocale(LC_CTYPE, nullptr);
    // The name is copied because a later setlocale call may overwrite the storage it points to.
    std::string saved = old ? old : "C";
    if (!std::setlocale(LC_CTYPE, "C.UTF-8"))
        GTEST_SKIP() << "no C.UTF-8 locale";
    FileEntry wide = make_entry("./\xe6\x97\xa5\xe6\x9c\xac.txt", 1, false, ' ', when);
    FileEntry accent = make_entry("./caf\xc3\xa9.md", 2, false, ' ', when);
    std::string wide_row = row_text(60, wide, false);
    std::string accent_row = row_text(60, accent, false);
    std::string cut_row = row_text(12, wide, false);
    std::setlocale(LC_CTYPE, saved.c_str());

    // 日本 is 6 bytes and 4 columns: the date starts 2 bytes after column 41.
    EXPECT_EQ(wide_row.substr(43, 16), "2024-03-05 14:07") << wide_row;
    // The accented letter takes 2 bytes and 1 column, so the date starts 1 byte after column 41.
    EXPECT_EQ(accent_row.substr(42, 16), "2024-03-05 14:07") << accent_row;
    // Five columns for the path: ./日 (4), and 本 would need two more.
    EXPECT_EQ(cut_row, "       ./\xe6\x97\xa5");
}

namespace {

std::string visible(const std::string& text, bool keep_tabs)
{
    std::string out;
    kyv_visible_text(text.data(), text.size(), keep_tabs, out);
    return out;
}

// The character type of a test, put back when it ends.
class CharacterType {
public:
    // Declare it at the top of a test: the destructor then restores the locale on every way out, a
    // skip included. If the named locale is absent, ok() is false and the locale is unchanged.
    explicit CharacterType(const char* name)
    {
        const char* old = std::setlocale(LC_CTYPE, nullptr);
        saved_ = old ? old : "C";
        ok_ = std::setlocale(LC_CTYPE, name) != nullptr;
    }
    ~CharacterType() { std::setlocale(LC_CTYPE, saved_.c_str()); }
    bool ok() const { return ok_; }

private:
    std::string saved_;
    bool ok_ = false;
};

}  // namespace

// A control byte is drawn as a caret and the byte with bit 0x40 flipped: \r is 0x0d and becomes
// ^M, 0x7f becomes ^?. With keep_tabs a tab passes through, but \r is still drawn. The bytes ef bf
// bd in the results are U+FFFD.
TEST(VisibleText, NothingLeftThatMovesTheCursorReordersOrHides)
{
    CharacterType utf8("C.UTF-8");
    if (!utf8.ok())
        GTEST_SKIP() << "no C.UTF-8 locale";
    const struct {
        // Some literals are split after a hex escape, which would otherwise swallow a following b,
        // A or 1. The text with a zero byte needs its length given, or it would end at the a.
        std::string text;
        bool keep_tabs;
        const char* shown;
    } cases[] = {
        {"plain caf\xc3\xa9 \xe6\x97\xa5", false, "plain caf\xc3\xa9 \xe6\x97\xa5"},
        {"zz\r?*     README.md", false, "zz^M?*     README.md"},
        {std::string("a\0b", 3), false, "a^@b"},
        {"\b\t\n\x1b\x1f\x7f", false, "^H^I^J^[^_^?"},
        {"a\tb\r", true, "a\tb^M"},
        // Marks that reorder or hide what follows, and a control of the upper half.
        {"x\xe2\x80\xaey", false, "x<U+202E>y"},
        {"\xe2\x80\x8b\xe2\x80\x8f\xe2\x80\xaa\xe2\x81\xa0\xe2\x81\xa6\xe2\x81\xa9\xef\xbb\xbf",
         false, "<U+200B><U+200F><U+202A><U+2060><U+2066><U+2069><U+FEFF>"},
        {"\xc2\x9b" "1m", false, "<U+009B>1m"},
        // A byte that starts no character is one mark; the byte after it is read afresh.
        {"a\xff" "b", false, "a\xef\xbf\xbd" "b"},
        {"\xc3(", false, "\xef\xbf\xbd("},
        {"\xe6\x97" "A", false, "\xef\xbf\xbd\xef\xbf\xbd" "A"},
        {"\xc0\xaf\xed\xa0\x80", false,
         "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // overlong, surrogate
        {"end\xe6", false, "end\xef\xbf\xbd"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(visible(c.text, c.keep_tabs), c.shown) << c.text;
}

TEST(VisibleText, OneByteLocaleShowsControlBytesAndKeepsTheRest)
{
    // The C locale always exists, so ok() is not asked. The last three bytes would be U+202E in
    // UTF-8; here they are separate bytes and are kept, like 0xff.
    CharacterType plain("C");
    EXPECT_EQ(visible("a\rb\x7f\xff\xe2\x80\xae", false), "a^Mb^?\xff\xe2\x80\xae");
}

// A name with a control byte keeps the marker columns and the date where they are, at a
// width that shows the date and at one that cuts the name.
TEST_F(UtcTime, ControlBytesInNamesAreDrawnVisiblyAndCounted)
{
    CharacterType utf8("C.UTF-8");
    if (!utf8.ok())
        GTEST_SKIP() << "no C.UTF-8 locale";
    for (const char* name : {"./zz\r?*     README.md", "./a\bb", "./t\tx", "./l\nf", "./e\x1b[2Jx"}) {
        // The expected name comes from the function tested above, so this test is about rows using
        // and measuring its result. These results are all ASCII, so byte offsets equal screen
        // columns.
        std::string shown = visible(name, false);
        FileEntry entry = make_entry(name, 1, false, ' ', when);
        std::string wide = row_text(60, entry, false);
        EXPECT_EQ(wide.substr(0, 7 + shown.size()), "       " + shown) << wide;
        EXPECT_EQ(wide.substr(41, 16), "2024-03-05 14:07") << wide;
        EXPECT_EQ(wide.find_first_of("\r\b\t\n\x1b"), std::string::npos) << wide;
        std::string narrow = row_text(12, entry, false);
        // The 5 columns left for the name are counted after control bytes are made visible, so the
        // cut may split a mark: ./zz^M becomes ./zz^.
        EXPECT_EQ(narrow, "       " + shown.substr(0, 5)) << narrow;
    }
}
