/*
 * Checks how a command and a file path become one shell command line, and how the shell job built
 * from such a line runs. One test compares the text of the line; the others run the job and
 * compare its output. Paths full of shell syntax run in a temporary tree, where a file named
 * canary would show that part of a path was executed.
 */
#include "actions/run_command.hpp"

#include <sys/stat.h>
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
        ProgramSpec shell = kyv_shell_job(kyv_build_command_line("printf '<%s>'", path.c_str()));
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

// The shell is the one system() runs, under the name system() gives it, whatever PATH holds.
TEST(RunCommand, ShellIsStartedAsTheSystemCallStartsIt)
{
    TempTree tree;
    tree.add("sh", "#!/bin/sh\necho impostor\n");
    chmod(tree.path("sh").c_str(), 0755);
    // PATH holds only the tree, so a shell looked up by name would be the script there, which
    // prints "impostor" and not its $0.
    ScopedEnv path_env("PATH", tree.root().c_str());
    ProgramSpec shell = kyv_shell_job("printf '%s' \"$0\"");
    shell.stdout_kind = STDOUT_CAPTURE;
    ProgramResult r = kyv_run_program(shell);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.output, "sh");
}
