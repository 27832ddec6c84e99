#include "actions/run_command.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "sys/process.hpp"
#include "temp_tree.hpp"

TEST(RunCommand, CommandLineAppendsTheQuotedPath)
{
    struct Case {
        const char* command;
        const char* path;
        const char* expected;
    };
    const Case cases[] = {
        {"wc -l", "./src/main.c", "wc -l './src/main.c'"},
        {"grep -n main | head -3", "./a", "grep -n main | head -3 './a'"},
        {"cat", "./it's", "cat './it'\\''s'"},
        {"ls", "./-x y", "ls './-x y'"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kyv_build_command_line(c.command, c.path), c.expected) << c.path;
}

TEST(RunCommand, HostilePathReachesTheCommandAsOneArgument)
{
    TempTree tree;
    const std::string paths[] = {
        "./it's a $(touch canary) `touch canary`; touch canary",
        "./'; touch canary; '",
        "./line\nfeed & touch canary",
        "./$HOME|*",
    };
    for (const std::string& path : paths) {
        ProgramSpec shell;
        shell.argv = {"/bin/sh", "-c",
                      kyv_build_command_line("printf '<%s>'", path.c_str())};
        shell.cwd = tree.root();
        shell.stdout_kind = STDOUT_CAPTURE;
        ProgramResult r = kyv_run_program(shell);
        ASSERT_TRUE(r.started);
        EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << path;
        // One pair of brackets: the path came through as a single, unchanged argument.
        EXPECT_EQ(r.output, "<" + path + ">") << path;
    }
    EXPECT_NE(access(tree.path("canary").c_str(), F_OK), 0) << "something else ran";
}
