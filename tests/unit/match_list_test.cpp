/*
 * Exercises the search list: tests fill the global index, put a query in st.query, and let
 * kyv_rebuild_match_list write positions in files into st.matches. Helpers turn the positions back
 * into paths, which are compared with fixed lists, a list rebuilt from scratch, or a plain scan.
 * Positions hold only until the index is sorted or reset, so paths must be read before that. The
 * index, the modes and the bookmarks filter are globals shared between tests; the fixture resets
 * the index, search mode and filter, while a test that changes sort_mode puts it back itself.
 */
#include "query/match_list.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "index/file_index.hpp"
#include "index/index_sort.hpp"
#include "index/indexing.hpp"
#include "query/pattern.hpp"
#include "query/type_filter.hpp"
#include "state/bookmarks.hpp"
#include "temp_tree.hpp"

namespace {

using Paths = std::vector<std::string>;

// Appends index entries for paths; a path ending in "/" is a directory (stored without it).
void kyv_add_test_entries(const Paths& paths)
{
    std::vector<TestEntry> entries;
    for (const std::string& p : paths)
        entries.push_back(kyv_test_made_up_entry(p));
    kyv_test_add_entries(entries);
}

// The fixture owns st.matches. A rebuild may resize the list, so TearDown frees the block st
// points to by then, and a test must not hold on to an earlier pointer.
class MatchList : public ::testing::Test {
protected:
    void SetUp() override
    {
        kyv_reset_files("/nonexistent-root");
        search_mode = SEARCH_FUZZY;
        show_bookmarks_only = false;
        kyv_forget_last_match_list(st);
        st.matches = static_cast<int*>(std::malloc(KYV_INITIAL_MATCHES * sizeof(int)));
        st.match_capacity = KYV_INITIAL_MATCHES;
    }
    void TearDown() override
    {
        std::free(st.matches);
        kyv_free_files();
    }

    void add(const Paths& paths) { kyv_add_test_entries(paths); }

    // Types query into the search line and rebuilds; the paths of the list, in order.
    Paths list_for(const std::string& query)
    {
        std::snprintf(st.query, sizeof st.query, "%s", query.c_str());
        return rebuild();
    }
    Paths rebuild()
    {
        EXPECT_TRUE(kyv_rebuild_match_list(st));
        return listed();
    }
    Paths listed()
    {
        Paths out;
        // The entries are read under files_mutex because a walk on another thread may be changing
        // the index.
        std::scoped_lock lock(files_mutex);
        for (int k = 0; k < st.match_count; k++)
            out.push_back(files[st.matches[k]].path);
        return out;
    }
    Paths all_paths()
    {
        Paths out;
        std::scoped_lock lock(files_mutex);
        for (int i = 0; i < file_count; i++)
            out.push_back(files[i].path);
        return out;
    }

    ::MatchList st;   // the type; the fixture shares its name
};

// Given in index order, which the expected lists follow. The names mix upper and lower case, carry
// characters that are special in a pattern, and hide "main" inside "domain".
const Paths kyv_fixture = {
    "./src/",        "./src/Main.c",    "./src/util.py",   "./domain.txt", "./docs/",
    "./docs/readme.md", "./test/",      "./test/test_x.py", "./tools/x.PY", "./a(b).txt",
    "./archive.tar.gz", "./lit*.c",     "./main.cpp",      "./2024.log",
};

TEST(MatchListSplit, SplitsAtTheFirstColon)
{
    const std::string x32 = "x:" + std::string(31, 'y');   // a colon part of 32 bytes
    const std::string x31 = "x:" + std::string(30, 'y');   // and of 31
    const std::string longest(KYV_QUERY_MAX, 'q');
    // The type filter keeps its colon. A colon part of 32 bytes is dropped whole, not shortened,
    // and the text before it stays: x32 searches for x with no filter. The split takes no notice
    // of brackets, so [[:digit:]] is cut inside them.
    const struct {
        std::string query, search_text, type_filter;
    } cases[] = {
        {"", "", ""},          {"main", "main", ""},       {"main:c", "main", ":c"},
        {":py", "", ":py"},    {"foo:", "foo", ":"},       {"a:b:c", "a", ":b:c"},
        {x32, "x", ""},        {x31, "x", x31.substr(1)},  {longest, longest, ""},
        {"[[:digit:]]", "[[", ":digit:]]"},                 {"::::", "", "::::"},
    };
    for (const auto& c : cases) {
        QuerySplit split;
        kyv_split_query(c.query.c_str(), &split);
        EXPECT_EQ(split.search_text, c.search_text) << c.query;
        EXPECT_EQ(split.type_filter, c.type_filter) << c.query;
    }
}

TEST_F(MatchList, QueryTable)
{
    add(kyv_fixture);
    const Paths all = all_paths();
    // Directories pass every type filter but must still match the search text: :py lists all
    // three, test:py only ./test. With :tar.gz they are all that is left, as ./archive.tar.gz does
    // not match that filter.
    const Paths dirs = {"./src", "./docs", "./test"};
    const Paths py = {"./src", "./src/util.py", "./docs", "./test", "./test/test_x.py", "./tools/x.PY"};
    const Paths main_list = {"./src/Main.c", "./domain.txt", "./main.cpp"};
    const std::string long_colon_part = "main:" + std::string(31, 'c');
    // Fuzzy mode looks for a plain substring with case ignored, so *.c finds only the name with a
    // real asterisk. In regex mode a pattern that does not compile, such as a( or the [[ left of
    // [[:digit:]], lists nothing rather than everything. ^src finds nothing because paths start
    // with ./.
    const struct {
        std::string query;
        int mode;
        Paths expected;
    } cases[] = {
        {"", SEARCH_FUZZY, all},
        {"main", SEARCH_FUZZY, main_list},
        {"MAIN", SEARCH_FUZZY, main_list},
        {"./", SEARCH_FUZZY, all},
        {"/", SEARCH_FUZZY, all},
        {"*.c", SEARCH_FUZZY, {"./lit*.c"}},
        {":py", SEARCH_FUZZY, py},
        {"test:py", SEARCH_FUZZY, {"./test", "./test/test_x.py"}},
        {"main:", SEARCH_FUZZY, main_list},
        {"main:c", SEARCH_FUZZY, {"./src/Main.c"}},
        {":tar.gz", SEARCH_FUZZY, dirs},
        {long_colon_part, SEARCH_FUZZY, main_list},
        {"a(", SEARCH_FUZZY, {"./a(b).txt"}},
        {"^\\./src/", SEARCH_REGEX, {"./src/Main.c", "./src/util.py"}},
        {"^src", SEARCH_REGEX, {}},
        {"README", SEARCH_REGEX, {"./docs/readme.md"}},
        {"a(", SEARCH_REGEX, {}},
        {"", SEARCH_REGEX, all},
        {":py", SEARCH_REGEX, py},
        {"main|lit", SEARCH_REGEX, {"./src/Main.c", "./domain.txt", "./lit*.c", "./main.cpp"}},
        {"[[:digit:]]", SEARCH_REGEX, {}},
        {"[0-9]", SEARCH_REGEX, {"./2024.log"}},
    };
    for (const auto& c : cases) {
        search_mode = c.mode;
        EXPECT_EQ(list_for(c.query), c.expected) << c.query << " in mode " << c.mode;
    }
}

// Any search line up to the full length gets its list and nothing else.
TEST_F(MatchList, BadInputGivesTheListAndNoCrash)
{
    add(kyv_fixture);
    const Paths dirs = {"./src", "./docs", "./test"};
    const Paths with_x = {"./domain.txt", "./test/test_x.py", "./tools/x.PY", "./a(b).txt"};
    // A lone colon filters nothing, but :::: is a filter that no file here meets, which leaves the
    // directories. A full line of colons is too long for a filter, so it is dropped and everything
    // is listed. As a pattern, a(b) is a group that looks for "ab", which no path holds.
    const struct {
        std::string query;
        Paths fuzzy, regex;
    } cases[] = {
        {":", all_paths(), all_paths()},
        {"::::", dirs, dirs},
        {":" + std::string(30, 'z'), dirs, dirs},
        {"x:" + std::string(31, 'z'), with_x, with_x},
        {"(((", {}, {}},
        {"a(b)", {"./a(b).txt"}, {}},
        {"[", {}, {}},
        {"]", {}, {}},
        {"x\\", {}, {}},
        {"\\", {}, {}},
        {"[[:digit:]]", {}, {}},
        {std::string(KYV_QUERY_MAX, 'a'), {}, {}},
        {std::string(KYV_QUERY_MAX, ':'), all_paths(), all_paths()},
        {std::string(KYV_QUERY_MAX, '('), {}, {}},
        {std::string(KYV_QUERY_MAX - 1, 'a') + "\\", {}, {}},
    };
    for (const auto& c : cases) {
        search_mode = SEARCH_FUZZY;
        EXPECT_EQ(list_for(c.query), c.fuzzy) << c.query;
        search_mode = SEARCH_REGEX;
        EXPECT_EQ(list_for(c.query), c.regex) << c.query;
    }
}

// With three matches the cursor goes from 10 to 2, the last row. An empty list gives 0, not -1, so
// the cursor alone does not tell whether there is a row under it.
TEST_F(MatchList, CursorIsClampedToTheList)
{
    add(kyv_fixture);
    st.cursor = 10;
    EXPECT_EQ(list_for("main").size(), 3u);
    EXPECT_EQ(st.cursor, 2);
    st.cursor = 1;
    list_for("m");
    EXPECT_EQ(st.cursor, 1) << "a cursor inside the list stays on its row";
    list_for("nothing-matches-this");
    EXPECT_EQ(st.cursor, 0);
}

// 300 records give a capacity of 600. For 100 records that is within 8 * 100 and stays; for one
// record it is far above 8 and falls back to KYV_INITIAL_MATCHES. scanned_count is the number of
// records the list was built from.
TEST_F(MatchList, MatchesGrowToTwiceTheIndexAndShrinkBackAfterAReset)
{
    list_for("");
    EXPECT_EQ(st.match_capacity, KYV_INITIAL_MATCHES) << "an empty index needs no growth";
    Paths many;
    for (int i = 0; i < 300; i++)
        many.push_back("./f" + std::to_string(i));
    add(many);
    EXPECT_EQ(list_for("").size(), 300u);
    EXPECT_EQ(st.match_capacity, 600);
    EXPECT_EQ(st.scanned_count, 300);
    kyv_reset_files("/nonexistent-root");
    add(Paths(many.begin(), many.begin() + 100));
    EXPECT_EQ(list_for("").size(), 100u);
    EXPECT_EQ(st.match_capacity, 600) << "a list up to eight times the index is kept";
    kyv_reset_files("/nonexistent-root");
    add({"./one"});
    EXPECT_EQ(list_for(""), Paths{"./one"});
    EXPECT_EQ(st.match_capacity, KYV_INITIAL_MATCHES) << "a far larger one is given back";
}

// An idle pass may keep the last list only when a fresh rebuild would give the same one.
TEST_F(MatchList, KeptListEqualsAFreshRebuildAfterEveryChange)
{
    add({"./b/", "./b/main.c", "./a.c"});
    list_for("main");
    // The order matters: the first rebuild may keep the old list, and only then is that list
    // forgotten so that the second starts over. Forgetting first would compare two full rebuilds.
    auto check = [&](const char* what) {
        const Paths kept = rebuild();
        kyv_forget_last_match_list(st);
        EXPECT_EQ(kept, rebuild()) << "after " << what;
    };
    // Each change starts from the state the one before it left, so the order is part of the test.
    // The sort by name also puts sort_mode back.
    const struct {
        const char* what;
        std::function<void()> change;
    } changes[] = {
        {"nothing", [] {}},
        {"an append", [&] { add({"./zmain.h", "./c/"}); }},
        {"a sort by size",
         [&] {
             sort_mode = SORT_SIZE;
             kyv_sort_files();
         }},
        {"a sort by name",
         [&] {
             sort_mode = SORT_NAME;
             kyv_sort_files();
         }},
        {"a reset",
         [&] {
             kyv_reset_files("/nonexistent-root");
             add({"./main/", "./x"});
         }},
        {"a status letter",
         [] {
             std::scoped_lock lock(files_mutex);
             // Editing a record in place leaves file_count as it was; the raised index_generation
             // is what marks the change, under the same lock.
             files[0].git_status = 'M';
             index_generation++;
         }},
        {"a new query", [&] { std::snprintf(st.query, sizeof st.query, "%s", "x"); }},
        {"a type filter", [&] { std::snprintf(st.query, sizeof st.query, "%s", ":c"); }},
        {"regex mode", [] { kyv_toggle_search_mode(); }},
        {"a pattern", [&] { std::snprintf(st.query, sizeof st.query, "%s", "^\\./m"); }},
        {"fuzzy mode", [] { kyv_toggle_search_mode(); }},
        {"bookmarks only", [] { show_bookmarks_only = true; }},
        {"bookmarks only off", [] { show_bookmarks_only = false; }},
    };
    for (const auto& c : changes) {
        c.change();
        check(c.what);
    }
}

// A key that extends the search text tests only the last matches and the records gained
// since. Typed while a walk fills the index, each key's list must be the one a full rebuild
// gives for the records the key saw, across sorts, a restart and the bookmarks filter.
TEST_F(MatchList, ExtendingKeysListWhatAFullRebuildLists)
{
    std::vector<std::string> made;
    // This makes 40 directories of 60 files, 2440 entries. The remainders pick the names: d = 1
    // and f = 1 give src1/main1.c, d = 3 gives the directory Docs3.
    for (int d = 0; d < 40; d++) {
        const std::string dir = (d % 3 ? "src" : "Docs") + std::to_string(d) + "/";
        made.push_back(dir);
        for (int f = 0; f < 60; f++)
            made.push_back(dir + (f % 4 ? "main" : "Util") + std::to_string(f) + (f % 5 ? ".c" : ".md"));
    }
    TempTree tree(made);
    TempTree home;
    char root[KYV_PATH_MAX];
    ASSERT_TRUE(realpath(tree.root().c_str(), root));
    {
        std::ofstream out(home.path(".kyv_bookmarks"));
        out << root << "/src1/main1.c\n" << root << "/Docs3\n" << root << "/src2/Util4.md\n";
    }
    // HOME must point at the temporary home before kyv_load_bookmarks runs, and the working
    // directory must be the root before relative paths are used.
    ScopedEnv env("HOME", home.root().c_str());
    ScopedChdir cd(root);
    kyv_load_bookmarks();
    indexing_status_phase_enabled.store(false);

    // The positions of a list below limit, their paths: what the key saw.
    auto seen = [](const ::MatchList& list, int limit) {
        // fresh is rebuilt after st and may have seen records appended in between. Those sit at
        // positions from limit up, so leaving them out makes the two lists comparable.
        Paths out;
        std::scoped_lock lock(files_mutex);
        for (int k = 0; k < list.match_count; k++)
            if (list.matches[k] < limit)
                out.push_back(files[list.matches[k]].path);
        return out;
    };
    ::MatchList fresh;
    fresh.matches = static_cast<int*>(std::malloc(KYV_INITIAL_MATCHES * sizeof(int)));
    fresh.match_capacity = KYV_INITIAL_MATCHES;
    // Each key waits for the walk to add records, so that keys and appends interleave.
    auto grown = [&] {
        for (;;) {
            // A finished walk adds no more records, so waiting for growth would never end. Below,
            // the lock is released before the yield so that the walk can append.
            if (indexing_complete.load())
                return;
            {
                std::scoped_lock lock(files_mutex);
                if (file_count > st.scanned_count)
                    return;
            }
            std::this_thread::yield();
        }
    };
    // st may reuse its last list, while fresh is made to start over each time. A failed ASSERT
    // leaves only the lambda, so the loop goes on with the next key.
    auto key = [&](const std::string& query) {
        grown();
        std::snprintf(st.query, sizeof st.query, "%s", query.c_str());
        ASSERT_TRUE(kyv_rebuild_match_list(st));
        std::snprintf(fresh.query, sizeof fresh.query, "%s", query.c_str());
        kyv_forget_last_match_list(fresh);
        ASSERT_TRUE(kyv_rebuild_match_list(fresh));
        // A sort between the two rebuilds moves the records: nothing to compare then.
        if (fresh.matches_sort_generation == st.matches_sort_generation) {
            EXPECT_EQ(seen(st, st.scanned_count), seen(fresh, st.scanned_count))
                << "\"" << query << "\" over " << st.scanned_count << " records";
        }
    };
    // Longer text does not always mean fewer matches. From main1:md to main1:mdx the filter names
    // another type, and from d to d|u, typed in regex mode, the pattern widens: src1/Util4.c has
    // no d but has a u. Such a key cannot be answered from the last matches alone.
    const std::vector<std::string> typed = {
        "", "s", "sr", "src", "src1", "src1/", "src1/m", "src1/ma", "m", "ma", "mai", "main",
        "main1", "main1:", "main1:m", "main1:md", "main1:mdx", "main1.c", "u", "ut", "util",
        "d", "d|u"};
    // The search mode flips twice in a pass, after main1.c and after the last key, so each pass
    // starts in fuzzy mode. The bookmarks filter flips once, so it is turned on in the first and
    // third pass, which then bookmark src5/main1.c and src7/main1.c.
    for (int pass = 0; pass < 3; pass++) {
        kyv_restart_indexing();
        for (size_t k = 0; k < typed.size(); k++) {
            key(typed[k]);
            if (k == 4) {
                sort_mode = (sort_mode + 1) % 3;   // Ctrl-V
                kyv_sort_files();
            }
            if (k == 10)
                show_bookmarks_only = !show_bookmarks_only;   // Ctrl-F
            if (k == 11 && show_bookmarks_only)               // Ctrl-S on another entry
                kyv_add_bookmark(("src" + std::to_string(5 + pass) + "/main1.c").c_str());
            // The index is replaced in the middle of the typing, so the next key must not extend a
            // list whose positions belong to the old one.
            if (k == 17 && pass == 1)
                kyv_restart_indexing();
            if (k == 17 || k + 1 == typed.size())
                kyv_toggle_search_mode();   // Ctrl-E: regex from "u" to "d|u"
        }
    }
    // The walk is stopped before the shared settings are put back and before the temporary tree
    // goes away at the end of the test.
    kyv_stop_indexing();
    indexing_status_phase_enabled.store(true);
    sort_mode = SORT_NAME;
    show_bookmarks_only = false;
    std::free(fresh.matches);
    kyv_free_bookmarks();
}

// The text a pattern is known to need only narrows the scan: every entry the pattern itself
// matches is listed, also when the pattern holds counts, whose digits are no text of a match.
TEST_F(MatchList, PatternListsEveryEntryItMatches)
{
    add({"./abbbbbbbbbbc", "./aab", "./c", "./xyz1", "./q{2}r"});
    // A count applies to the item before it: ab{10}c needs ten b's and no digit, and (ab){0}c$
    // needs no "ab" at all, so ./c matches. Escaped braces are plain characters, and there the 2
    // must stand in the path.
    const struct {
        const char* pattern;
        Paths expected;
    } cases[] = {
        {"ab{10}c", {"./abbbbbbbbbbc"}},
        {"a{2,3}b", {"./aab"}},
        {"(ab){0}c$", {"./abbbbbbbbbbc", "./c"}},
        {"x{1,}yz", {"./xyz1"}},
        {"q\\{2\\}r", {"./q{2}r"}},
    };
    search_mode = SEARCH_REGEX;
    for (const auto& c : cases)
        EXPECT_EQ(list_for(c.pattern), c.expected) << c.pattern;
}

// The query stays in st.query, so rebuild() alone shows the effect of the mode: a( is plain text
// in one and a pattern that does not compile in the other.
TEST_F(MatchList, ModeToggleRebuildsTheSameQuery)
{
    add(kyv_fixture);
    EXPECT_EQ(list_for("a("), Paths{"./a(b).txt"});
    kyv_toggle_search_mode();
    EXPECT_EQ(search_mode, SEARCH_REGEX);
    EXPECT_EQ(rebuild(), Paths{});
    kyv_toggle_search_mode();
    EXPECT_EQ(search_mode, SEARCH_FUZZY);
    EXPECT_EQ(rebuild(), Paths{"./a(b).txt"});
}

// Large indexes are scanned in slices on several threads; the list must be exactly the one
// a plain scan in index order gives, for every kind of needle and path length.
TEST_F(MatchList, ParallelScanEqualsAPlainScan)
{
    // The fixed seed gives the same paths on every run. One path in 97 may have up to 599
    // characters after ./, the others up to 59.
    std::mt19937 rng(12345);
    const char alphabet[] = "abcdeXYZ./_-(";
    Paths paths;
    for (int i = 0; i < 40000; i++) {
        std::string p = "./";
        const int len = static_cast<int>(rng() % (i % 97 == 0 ? 600 : 60));
        for (int k = 0; k < len; k++)
            p += alphabet[rng() % (sizeof alphabet - 1)];
        if (rng() % 5 == 0)
            p += "/";
        paths.push_back(p);
    }
    add(paths);
    // Plain texts, and patterns whose required text must not reject a real match.
    const std::string queries[] = {
        "", "a", "ab", "abc", "xyz", "a.b", "eee", "dcba.", "ab:c", ":b", "(", std::string(40, 'a'),
        "ab*c", "ab?c", "ab+c", "ab{2}c", "(ab)*cd", "ab|cd", "[ab]cd", "[]a]b", "[^a]bc",
        "[[:alpha:]]ab", "\\.ab", "a\\(b", "a)b", "^\\./ab", "cd$", "\\bab", "(a)\\1b", "A.B"};
    for (int mode : {SEARCH_FUZZY, SEARCH_REGEX}) {
        for (const std::string& query : queries) {
            search_mode = mode;
            const Paths got = list_for(query);
            QuerySplit split;
            kyv_split_query(query.c_str(), &split);
            // The needle is looked up in lower_path, so its ASCII capitals are lowered first. The
            // pattern gets the text as typed.
            std::string needle = split.search_text;
            std::transform(needle.begin(), needle.end(), needle.begin(),
                           [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
            CompiledPattern compiled;
            // Empty search text lists everything in both modes, so it is not compiled; strstr
            // finds an empty needle in every path.
            const bool regex = mode == SEARCH_REGEX && !needle.empty();
            if (regex)
                kyv_compile_pattern(&compiled, split.search_text);
            Paths expected;
            {
                std::scoped_lock lock(files_mutex);
                for (int i = 0; i < file_count; i++) {
                    const FileEntry& e = files[i];
                    if (split.type_filter[0] && !e.is_dir &&
                        !kyv_matches_file_type_filter(e.path, split.type_filter))
                        continue;
                    if (regex ? !kyv_pattern_matches(&compiled, e.path)
                              : !std::strstr(e.lower_path, needle.c_str()))
                        continue;
                    expected.push_back(e.path);
                }
            }
            kyv_free_pattern(&compiled);
            EXPECT_EQ(got.size(), expected.size()) << query << " in mode " << mode;
            EXPECT_TRUE(got == expected) << query << " in mode " << mode;
        }
    }
    // Stays on when the test ends; SetUp turns it off for the next one.
    show_bookmarks_only = true;   // nothing is bookmarked
    EXPECT_EQ(list_for("a"), Paths{});
}

// A bookmarked directory does not bring in its contents: ./docs is listed, ./docs/readme.md is
// not. The query c:c drops ./to_util, which holds no c, and keeps ./docs, since directories pass
// the type filter.
TEST_F(MatchList, BookmarksOnlyListsTheBookmarkedEntries)
{
    TempTree tree({"src/main.c", "src/util.c", "docs/readme.md", "notes.txt", "lib/util.c"});
    tree.link("src/util.c", "to_util");
    TempTree home;
    char root[KYV_PATH_MAX];
    ASSERT_TRUE(realpath(tree.root().c_str(), root));
    {
        std::ofstream out(home.path(".kyv_bookmarks"));
        out << root << "/src/util.c\n" << root << "/docs\n";
    }
    ScopedEnv env("HOME", home.root().c_str());
    ScopedChdir cd(root);
    kyv_load_bookmarks();
    kyv_reset_files(root);
    kyv_test_add_entries(kyv_test_lstat_entries({"./src", "./src/main.c", "./src/util.c",
                                                 "./docs", "./docs/readme.md", "./notes.txt",
                                                 "./lib", "./lib/util.c", "./to_util"}));

    // ./lib/util.c shares the bookmarked file's name, and the link resolves to it.
    show_bookmarks_only = true;
    EXPECT_EQ(list_for(""), (Paths{"./src/util.c", "./docs", "./to_util"}));
    EXPECT_EQ(list_for("c:c"), (Paths{"./src/util.c", "./docs"}));
    EXPECT_EQ(list_for("util"), (Paths{"./src/util.c", "./to_util"}));
    show_bookmarks_only = false;
    EXPECT_EQ(list_for("util"), (Paths{"./src/util.c", "./lib/util.c", "./to_util"}));
    EXPECT_EQ(list_for("").size(), 9u);
    kyv_free_bookmarks();
}

}  // namespace

namespace {

// A sort between the rebuild and the key leaves the highlighted row naming another entry:
// the keys must then act on nothing until the next rebuild.
TEST_F(MatchList, HighlightIsRefusedAfterTheIndexMovedUnderIt)
{
    kyv_add_test_entries({"./b.txt", "./a.txt"});
    ASSERT_TRUE(kyv_rebuild_match_list(st));
    {
        std::scoped_lock lock(files_mutex);
        EXPECT_EQ(kyv_highlighted_position(st), 0);
    }
    kyv_sort_files();
    {
        std::scoped_lock lock(files_mutex);
        EXPECT_EQ(kyv_highlighted_position(st), -1);
    }
    ASSERT_TRUE(kyv_rebuild_match_list(st));
    std::scoped_lock lock(files_mutex);
    ASSERT_EQ(kyv_highlighted_position(st), 0);
    EXPECT_STREQ(files[0].path, "./a.txt");
}

}  // namespace
