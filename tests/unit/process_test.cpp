/*
 * Runs small programs through kyv_run_program and checks what reaches the child and what comes
 * back: arguments, directory, standard streams, signal state, exit status and start errors. Tests
 * fill a ProgramSpec and read the ProgramResult, often using the child itself as the probe that
 * reports its own state. Signal dispositions and the signal mask belong to the whole test process
 * or thread, so tests that change them put them back. One test stops a running child from another
 * thread through a ChildGroup, whose list is read under its mutex. Shell quoting is checked by
 * having a shell print the quoted text back.
 */
#include "sys/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sys/fd.hpp"
#include "temp_tree.hpp"

namespace {

ProgramResult run_capture(std::vector<std::string> argv)
{
    ProgramSpec job;
    job.argv = std::move(argv);
    job.stdout_kind = STDOUT_CAPTURE;
    return kyv_run_program(job);
}

// The status is looked at only after a successful start, and the exit code only after a normal
// exit, so a child killed by a signal counts as a failure.
bool exited_zero(const ProgramResult& r)
{
    return r.started && WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0;
}

// Sets a signal's disposition for a scope.
class ScopedSignal {
public:
    // signal() returns the earlier disposition, which the destructor puts back even when a failed
    // ASSERT leaves the test early.
    ScopedSignal(int sig, void (*handler)(int)) : sig_(sig) { old_ = signal(sig, handler); }
    ~ScopedSignal() { signal(sig_, old_); }

private:
    int sig_;
    void (*old_)(int);
};

// A hex mask line ("SigIgn:\t0000000000001000") of /proc/<child>/status, as the child saw it.
unsigned long long child_mask(const std::string& field, bool ignore_interrupts)
{
    ProgramSpec job;
    // grep is started without a shell in between, so /proc/self is grep itself and the masks are
    // those it was started with.
    job.argv = {"grep", "^" + field + ":", "/proc/self/status"};
    job.stdout_kind = STDOUT_FIRST_LINE;
    job.ignore_interrupts = ignore_interrupts;
    ProgramResult r = kyv_run_program(job);
    EXPECT_TRUE(exited_zero(r)) << r.output;
    // Skips the field name and its colon; strtoull passes over the tab and reads the rest as hex.
    return std::strtoull(r.output.substr(field.size() + 1).c_str(), nullptr, 16);
}

// Signal n is bit n - 1 of the mask. SIGPIPE is 13 on Linux, which gives 1 << 12 = 0x1000, the
// mask in the example line above.
unsigned long long bit(int sig) { return 1ULL << (sig - 1); }

}  // namespace

TEST(Process, ArgvReachesTheChildUnchanged)
{
    std::vector<std::string> args = {"it's", "a b", "line\nfeed", "-n", "\"q\"", "$(x)",
                                     "`y`", "back\\slash", "", "--"};
    // The last "sh" becomes $0, so the arguments under test start at $1. printf repeats its format
    // for each of them, and the NUL after each keeps empty arguments and embedded line feeds
    // apart.
    std::vector<std::string> argv = {"sh", "-c", "printf '%s\\0' \"$@\"", "sh"};
    argv.insert(argv.end(), args.begin(), args.end());
    ProgramResult r = run_capture(argv);
    ASSERT_TRUE(exited_zero(r));
    std::string expected;
    for (const auto& a : args)
        expected += a + '\0';
    EXPECT_EQ(r.output, expected);
}

TEST(Process, RunsInTheGivenDirectory)
{
    TempTree tree;
    ProgramSpec job;
    // -P prints the path with symbolic links resolved, so the comparison needs a tree root that
    // has none.
    job.argv = {"pwd", "-P"};
    job.cwd = tree.root();
    job.stdout_kind = STDOUT_FIRST_LINE;
    ProgramResult r = kyv_run_program(job);
    ASSERT_TRUE(exited_zero(r));
    EXPECT_EQ(r.output, tree.root());
}

TEST(Process, StandardInputKinds)
{
    // Larger than a pipe buffer, with NUL bytes and no final line feed.
    std::string text;
    // The bytes run from 0 to 250 and start over. As 251 does not divide block sizes such as 4096,
    // a lost or repeated block would break the pattern.
    for (int i = 0; i < 300000; i++)
        text += static_cast<char>(i % 251);
    TempTree tree;
    tree.add("in.bin", text);
    UniqueFd file(open(tree.path("in.bin").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(file);

    struct Case {
        StdinKind kind;
        std::string expected;
    };
    // Text and descriptor are both set in every case, so the kind alone must decide which one the
    // child reads.
    for (const Case& c : {Case{STDIN_TEXT, text}, Case{STDIN_FILE, text}, Case{STDIN_NULL, ""}}) {
        ProgramSpec job;
        job.argv = {"cat"};
        job.stdin_kind = c.kind;
        job.stdin_text = text;
        job.stdin_fd = file.get();
        job.stdout_kind = STDOUT_CAPTURE;
        ProgramResult r = kyv_run_program(job);
        ASSERT_TRUE(exited_zero(r)) << c.kind;
        // Compared inside EXPECT_TRUE so that a failure prints the size and not 300000 raw bytes.
        EXPECT_TRUE(r.output == c.expected) << "kind " << c.kind << ": " << r.output.size()
                                            << " bytes";
    }
}

TEST(Process, FirstLineCapture)
{
    struct Case {
        std::string script;
        size_t max;
        std::string expected;
    };
    // An empty first line gives an empty result and does not fall through to "second". A limit of
    // 5 cuts the ten digits to "12345", and a line written in two pieces comes back joined as
    // "abcd".
    const Case cases[] = {
        {"printf 'abc\\ndef\\n'", 4095, "abc"},
        {"printf 'no line feed'", 4095, "no line feed"},
        {"true", 4095, ""},
        {"printf '\\n'; echo second", 4095, ""},
        {"printf '1234567890\\n'", 5, "12345"},
        {"printf 'ab'; printf 'cd\\nef'", 4095, "abcd"},
    };
    for (const Case& c : cases) {
        ProgramSpec job;
        job.argv = {"sh", "-c", c.script};
        job.stdout_kind = STDOUT_FIRST_LINE;
        job.first_line_max = c.max;
        ProgramResult r = kyv_run_program(job);
        // The exit status is left unchecked: a script still writing after its first line was taken
        // may end by SIGPIPE.
        EXPECT_TRUE(r.started) << c.script;
        EXPECT_EQ(r.output, c.expected) << c.script;
    }
}

TEST(Process, ChildGetsDefaultSignalsAndAnEmptyMask)
{
    // Ignored signals and blocked signals are both inherited through fork and exec, so the child
    // shows these settings unless the start resets them.
    ScopedSignal pipe(SIGPIPE, SIG_IGN);
    ScopedSignal quit(SIGQUIT, SIG_IGN);
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    // Ignoring interrupts concerns the caller while it waits; the child must not see them ignored
    // with either value.
    for (bool ignore_interrupts : {false, true}) {
        unsigned long long ignored = child_mask("SigIgn", ignore_interrupts);
        EXPECT_EQ(ignored & (bit(SIGPIPE) | bit(SIGINT) | bit(SIGQUIT)), 0ULL) << std::hex << ignored;
        EXPECT_EQ(child_mask("SigBlk", ignore_interrupts), 0ULL);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

TEST(Process, ClosedFirstLinePipeEndsAWriterBySigpipe)
{
    // kyv ignores SIGPIPE; "yes" must still die of it once the first line has been read.
    ScopedSignal pipe(SIGPIPE, SIG_IGN);
    ProgramSpec job;
    job.argv = {"yes"};
    job.stdout_kind = STDOUT_FIRST_LINE;
    ProgramResult r = kyv_run_program(job);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.output, "y");
    ASSERT_TRUE(WIFSIGNALED(r.status));
    EXPECT_EQ(WTERMSIG(r.status), SIGPIPE);
}

TEST(Process, IgnoreInterruptsRestoresTheCallersHandlers)
{
    ProgramSpec job;
    job.argv = {"true"};
    job.ignore_interrupts = true;
    // Gives SIGINT a known disposition before the run, so the check afterwards has an exact value
    // to compare with.
    ScopedSignal sigint(SIGINT, SIG_DFL);
    ASSERT_TRUE(exited_zero(kyv_run_program(job)));
    struct sigaction now;
    sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

TEST(Process, StandardErrorToTheNullDevice)
{
    ProgramSpec job;
    // The child resolves its own descriptor 2, and so reports where its standard error leads.
    job.argv = {"readlink", "/proc/self/fd/2"};
    job.stdout_kind = STDOUT_FIRST_LINE;
    job.stderr_null = true;
    ProgramResult r = kyv_run_program(job);
    ASSERT_TRUE(exited_zero(r));
    EXPECT_EQ(r.output, "/dev/null");
}

TEST(Process, ReaderThatQuitsEarlyOnlyEndsTheCopy)
{
    // Once with SIGPIPE ignored as the program runs, once with the default action: the
    // broken pipe must end the copy and never the process.
    std::string text(1 << 20, 'x');
    // 1 MiB is more than a pipe holds by default on Linux, so the copy is still under way when the
    // reader exits. "true" reads nothing at all, head only a little.
    for (void (*disposition)(int) : {SIG_IGN, SIG_DFL}) {
        ScopedSignal pipe(SIGPIPE, disposition);
        for (const char* reader : {"true", "head -c 1"}) {
            ProgramSpec job;
            job.argv = {"sh", "-c", reader};
            job.stdin_kind = STDIN_TEXT;
            job.stdin_text = text;
            job.stdout_kind = STDOUT_CAPTURE;
            ProgramResult r = kyv_run_program(job);
            EXPECT_TRUE(exited_zero(r)) << reader;
        }
    }
}

TEST(Process, FailedStartsReportErrno)
{
    ProgramSpec missing;
    missing.argv = {"kyv-test-no-such-program"};
    ProgramResult r = kyv_run_program(missing);
    EXPECT_FALSE(r.started);
    EXPECT_EQ(r.spawn_error, ENOENT);

    ProgramSpec bad_dir;
    bad_dir.argv = {"true"};
    // The program exists this time, so ENOENT can only come from the directory.
    bad_dir.cwd = "/nonexistent/kyv-test";
    r = kyv_run_program(bad_dir);
    EXPECT_FALSE(r.started);
    EXPECT_EQ(r.spawn_error, ENOENT);
}

TEST(Process, ChildGroupStopKillsChildrenWithWhatTheyStartedAndRefusesNewOnes)
{
    ChildGroup group;
    ProgramResult slept;
    std::thread runner([&] {
        // The shell waits for its own child, which holds the output pipe too: the stop
        // must end both, or the read would last as long as the sleep.
        ProgramSpec job;
        job.argv = {"sh", "-c", "sleep 100; echo late"};
        job.stdout_kind = STDOUT_CAPTURE;
        job.group = &group;
        slept = kyv_run_program(job);
    });
    // Waits until the child is listed as running. A stop that came earlier would have the job
    // refused, and slept.started would be false. The lock is dropped before each sleep so that the
    // runner can get in.
    for (;;) {
        {
            std::scoped_lock lock(group.mutex);
            if (!group.running.empty())
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kyv_child_group_stop(group);
    // The runner thread writes slept, so it may be read only after the join.
    runner.join();
    ASSERT_TRUE(slept.started);
    ASSERT_TRUE(WIFSIGNALED(slept.status));
    EXPECT_EQ(WTERMSIG(slept.status), SIGKILL);
    EXPECT_EQ(slept.output, "");
    EXPECT_TRUE(group.running.empty());

    // The group stays closed after a stop, even with nothing running, until it is reopened.
    ProgramSpec again;
    again.argv = {"true"};
    again.group = &group;
    EXPECT_FALSE(kyv_run_program(again).started);
    kyv_child_group_reopen(group);
    EXPECT_TRUE(exited_zero(kyv_run_program(again)));
}

TEST(Process, ShellQuoteKeepsEveryByte)
{
    // A single quote cannot stand inside single quotes, so the quoting is closed, an escaped quote
    // added, and the quoting opened again.
    EXPECT_EQ(kyv_shell_quote("it's"), "'it'\\''s'");
    TempTree tree;
    const std::string texts[] = {
        "", "plain", "a b", "it's", "''", "$(touch canary)", "`touch canary`", "line\nfeed",
        "-n", "--", "back\\slash", "$HOME", "*", "; touch canary", "tab\there", "\"dq\"",
    };
    for (const std::string& text : texts) {
        ProgramSpec job;
        job.argv = {"/bin/sh", "-c", "printf %s " + kyv_shell_quote(text)};
        job.cwd = tree.root();
        job.stdout_kind = STDOUT_CAPTURE;
        ProgramResult r = kyv_run_program(job);
        EXPECT_TRUE(exited_zero(r)) << text;
        EXPECT_EQ(r.output, text);
    }
    // The commands ran in the tree, so a canary file here would mean that some text was executed
    // and not printed.
    EXPECT_NE(access(tree.path("canary").c_str(), F_OK), 0);
}
