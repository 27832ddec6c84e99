// Starts outside programs directly, never through a shell unless the caller names one:
// an argument vector, a chosen standard input, optional capture of standard output,
// standard error to the terminal or the null device, a working directory; then waits.
// ChildGroup lets a stopper end the children of one owner (by process id); its own mutex.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sys/limits.hpp"

// The children that one owner (an indexing run) has running, so a stop can end them.
struct ChildGroup {
    std::mutex mutex;
    std::set<pid_t> running;
    bool stopped = false;
};

enum StdinKind { STDIN_INHERIT, STDIN_TEXT, STDIN_FILE, STDIN_NULL };
enum StdoutKind { STDOUT_INHERIT, STDOUT_CAPTURE, STDOUT_FIRST_LINE, STDOUT_NULL, STDOUT_FILE };

struct ProgramSpec {
    std::vector<std::string> argv;       // argv[0] is looked up on PATH unless program is set
    std::string program;                 // the file to run when argv[0] is only its name
    std::string cwd;                     // empty: kyv's own working directory
    StdinKind stdin_kind = STDIN_INHERIT;
    std::string_view stdin_text;         // STDIN_TEXT: written to the child, EPIPE ends it
    int stdin_fd = -1;                   // STDIN_FILE: an open descriptor the child reads
    StdoutKind stdout_kind = STDOUT_INHERIT;
    size_t first_line_max = KYV_PATH_MAX - 1;  // STDOUT_FIRST_LINE: bytes kept of the first line
    int stdout_fd = -1;                  // STDOUT_FILE: an open descriptor the child writes
    bool stderr_null = false;
    bool ignore_interrupts = false;      // like system(): SIGINT and SIGQUIT ignored while waiting
    ChildGroup* group = nullptr;         // registered while running; refused when stopped
};

struct ProgramResult {
    bool started = false;
    int spawn_error = 0;                 // errno of a failed start; ECANCELED: group stopped
    int status = -1;                     // waitpid status
    std::string output;                  // captured output, or the first line without its line feed
};

// Runs the program to its end. Children get default signal dispositions and an empty mask.
// A broken standard-input pipe only ends the copy; once the first line is read (or
// first_line_max bytes of it) the output pipe is closed and the child waited for.
ProgramResult kyv_run_program(const ProgramSpec& job);
// From the termination handler: SIGTERM to every child running now, SIGKILL to the process
// group of a grouped one; async-signal-safe.
void kyv_end_children();
// Kills every running child of the group, with whatever it started, and refuses new ones until
// kyv_child_group_reopen.
void kyv_child_group_stop(ChildGroup& group);
// Lets the group start children again.
void kyv_child_group_reopen(ChildGroup& group);
// How many programs that could write on the terminal (standard output or error not taken
// away, and not part of an indexing run) have ended so far; the screen repaints after one.
unsigned kyv_terminal_programs_ended();
// Quotes text as one shell word: single quotes, each ' written as '\''.
std::string kyv_shell_quote(std::string_view text);
