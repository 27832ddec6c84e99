/*
 * Checks how a path is matched against a type filter and against a regular expression, mostly
 * through tables of inputs and expected answers. Extension lookup comes first, then the filters
 * that compare extensions, then patterns. Patterns are tried both through the one-call match and
 * through compile, match and free, and the two routes must agree. The last test switches the
 * process locale and sets it to "C" at the end.
 */
#include "query/type_filter.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "query/pattern.hpp"

TEST(TypeFilter, ExtensionIsTheTextAfterTheLastDot)
{
    // The last dot is sought in the whole path, not just the file name, so "./build.d/output"
    // gives "d/output". A dot at the very start does not count: "./Makefile" and ".hidden" have no
    // extension, while "./.bashrc" has one because its last dot is at index 2.
    const struct {
        const char* path;
        const char* extension;
    } cases[] = {
        {"./src/main.c", "c"},       {"./Makefile", ""},   {"./.bashrc", "bashrc"},
        {"./archive.tar.gz", "gz"},  {"./build.d/output", "d/output"},
        {"./notes.", ""},            {".hidden", ""},      {"noext", ""},
    };
    // EXPECT_STREQ tells a null pointer from an empty string, so a path without an extension must
    // yield "".
    for (const auto& c : cases)
        EXPECT_STREQ(kyv_get_file_extension(c.path), c.extension) << c.path;
    const char* path = "./a.txt";
    // This compares addresses: the dot is at index 3, so the extension starts at index 4.
    EXPECT_EQ(kyv_get_file_extension(path), path + 4) << "a view into the path, not a copy";
}

TEST(TypeFilter, FilterTable)
{
    // The text after the colon is either a lowercase group name, such as "img", or a single
    // extension compared whole and without regard to case. ":IMG" is therefore not the group: it
    // rejects logo.png but accepts disk.img. ":tar.gz" cannot match because the extension of
    // archive.tar.gz is just "gz". A lone colon, or a filter without a colon, lets the path
    // through.
    const struct {
        const char* filter;
        const char* path;
        bool expected;
    } cases[] = {
        {":c", "./src/main.c", true},
        {":C", "./src/main.c", true},
        {":c", "./src/main.cpp", false},
        {":img", "./logo.PNG", true},
        {":img", "./logo.webp", false},
        {":IMG", "./logo.png", false},
        {":IMG", "./disk.img", true},
        {":doc", "./README.md", true},
        {":doc", "./README", false},
        {":gz", "./archive.tar.gz", true},
        {":tar.gz", "./archive.tar.gz", false},
        {":d/output", "./build.d/output", true},
        {":", "./anything.at.all", true},
        {":py", "./Makefile", false},
        // A dot in a directory name counts when the file name has none.
        {":d", "./build.d/output", false},
        {":bashrc", "./.bashrc", true},
        {":Doc", "./README.md", false},
        {":Doc", "./letter.DOC", true},
        {":jpeg", "./photo.JPEG", true},
        {":img", "./photo.JPEG", true},
        {":doc", "./report.docx", true},
        {":svg", "./icon.svgz", false},
        {":svgz", "./icon.svg", false},
        {"", "./src/main.c", true},
        {"c", "./src/main.py", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kyv_matches_file_type_filter(c.path, c.filter), c.expected)
            << c.filter << " on " << c.path;
    EXPECT_TRUE(kyv_matches_file_type_filter("./x.py", nullptr));
}

TEST(TypeFilter, PatternTable)
{
    // Matching is unanchored, ignores case and uses extended syntax. Paths keep their "./" prefix,
    // so "^src" fails where "^\\./src" matches. A malformed pattern matches nothing, even when its
    // literal text occurs in the path, as with "a(" on "./a(b).txt".
    const struct {
        const char* pattern;
        const char* path;
        bool expected;
    } cases[] = {
        {"main\\.c$", "./src/main.c", true},
        {"^\\./src", "./src/main.c", true},
        {"^src", "./src/main.c", false},
        {"MAIN", "./src/main.c", true},
        {"(", "./src/main.c", false},
        {"c", "./src/x.h", true},          // unanchored: the directory name has a c
        {"a(", "./a(b).txt", false},
        {"[[", "./[[x", false},
        {"abc\\", "./abc\\", false},
        {"a|zzz", "./b", false},
        {"(b|q)+\\.txt$", "./aqb.txt", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kyv_regex_match(c.path, c.pattern), c.expected) << c.pattern << " on " << c.path;
}

// Repetitions the matcher would copy into millions of nodes match nothing (as a bad pattern
// does) instead of taking seconds and gigabytes on every key; ordinary counts still work.
TEST(TypeFilter, PatternsTooLargeToCompileMatchNothing)
{
    // Nested counts multiply: "(a{100}){100}" asks for 10,000 copies and is refused, while
    // "x{1,100}y" asks for at most 100 and works. A brace inside brackets is a plain character, so
    // in "[{]{2}" only the "{2}" repeats.
    const struct {
        const char* pattern;
        const char* path;
        bool expected;
    } cases[] = {
        {"a+++++++++++++++++++++++++", "./aaa", false},
        {"((((((((((((((a+)+)+)+)+)+)+)+)+)+)+)+)+)+)+", "./aaa", false},
        {"a+?+?+?+?+?+?+?+?+?+?", "./a", false},
        {"(.{0,250}){0,250}", "./x", false},
        {"^(((a?){0,5}){0,5}){0,5}", "./a", false},
        {"^a?+?+", "./a", false},
        {"((a?){,7}){5,}", "./a", false},
        {"((a?){,}){0,20}", "./a", false},    // "{,}" repeats like "*"
        {"a{,}b", "./b", true},
        {"^(){,}{1,50}", "./a", false},         // repetitions over parts that match nothing
        {"^(a|){,}{1,50}", "./a", false},
        {"^(\\b){,}{1,50}", "./a", false},
        {"^($){,}{1,50}", "./a", false},
        {"a*?b", "./b", true},
        {"(a*)*\\1x", "./aaaa", false},       // back-references with repetitions
        {"(.*)\\1", "./aa", false},
        {"(ab)\\1", "./abab", true},
        {"a{0,1\\0000}", "./a", false},   // an escaped digit still counts
        {"a{1\\,2}b", "./ab", true},
        {"(a{100}){100}", "./a", false},
        {"[0-9]{4}-[0-9]{2}\\.log$", "./2024-03.log", true},
        {"x{1,100}y", "./xxy", true},
        {"(ab){2,}c+", "./ababcc", true},
        {"a{,3}b", "./aab", true},
        {"a++", "./aa", true},
        {"[{]{2}", "./{{", true},
        {"([a-z]+/)*main\\.c$", "./src/main.c", true},
        {"^\\./(sr+c/)*main", "./src/main.c", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kyv_regex_match(c.path, c.pattern), c.expected) << c.pattern << " on " << c.path;
        CompiledPattern compiled;
        // The expected column serves twice, as the match result and as whether the pattern
        // compiles. An accepted pattern therefore needs a path it matches; a valid pattern paired
        // with a path it misses would fail here.
        EXPECT_EQ(kyv_compile_pattern(&compiled, c.pattern), c.expected) << c.pattern;
        // Rows whose pattern was refused come through here too, so freeing has to cope with a
        // failed compile.
        kyv_free_pattern(&compiled);
    }
}

TEST(TypeFilter, CompiledPatternAnswersLikeThePerCallMatch)
{
    const char* paths[] = {"./src/Main.c", "./docs/readme.md", "./x", "./a(b)"};
    for (const char* pattern : {"main", "^\\./docs/", "(", "[a-c]", "x$"}) {
        CompiledPattern compiled;
        // The result is not checked because "(" does not compile; matching with it must still give
        // the same answer as the one-call route.
        kyv_compile_pattern(&compiled, pattern);
        // One compiled pattern serves all four paths, so a match must not change the answer for
        // the next path.
        for (const char* path : paths)
            EXPECT_EQ(kyv_pattern_matches(&compiled, path), kyv_regex_match(path, pattern))
                << pattern << " on " << path;
        kyv_free_pattern(&compiled);
        kyv_free_pattern(&compiled);   // freeing twice is harmless
    }
}

// The program takes its character type from the environment; patterns still see bytes.
TEST(TypeFilter, PatternsWorkOnBytesInAUtf8Locale)
{
    // A null result means the locale was not changed, so skipping leaves nothing to restore.
    if (!std::setlocale(LC_CTYPE, "C.UTF-8"))
        GTEST_SKIP() << "no C.UTF-8 locale";
    // "é" is two bytes: in the C locale "." matches each byte, and only A-Z fold.
    EXPECT_TRUE(kyv_regex_match("./\xc3\xa9", "^\\./..$"));
    // Read as UTF-8 characters, this line and the one before would swap answers, since "é" would
    // count as one character.
    EXPECT_FALSE(kyv_regex_match("./\xc3\xa9", "^\\./.$"));
    EXPECT_FALSE(kyv_regex_match("./\xc3\xa9", "\xc3\x89"));   // "É" does not fold to "é"
    EXPECT_TRUE(kyv_regex_match("./bad\xff", "\xff$"));          // not valid UTF-8, still a byte
    // Extensions fold only ASCII letters as well: the second bytes, a9 and 89, stay different.
    EXPECT_FALSE(kyv_matches_file_type_filter("./x.\xc3\xa9", ":\xc3\x89"));
    // The locale belongs to the whole process, so later tests would inherit it. The checks above
    // use EXPECT, which carries on after a failure, so this line is still reached.
    std::setlocale(LC_CTYPE, "C");
}
