/*
 * Runs a typed shell command on the highlighted entry. The answer and the entry's path are joined
 * into one line, wrapped in a shell job, and run between suspending and resuming the screen. Each
 * early return comes before the suspend, so none leaves the screen suspended.
 */
#include "actions/run_command.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "query/match_list.hpp"
#include "sys/process.hpp"
#include "sys/terminal.hpp"
#include "ui/dialogs.hpp"
#include "ui/screen.hpp"

std::string kyv_build_command_line(const char* command, const char* path)
{
    std::string line = command;
    line += ' ';
    // Only the path is quoted; the command stays raw, so the shell still interprets its pipes and
    // variables.
    line += kyv_shell_quote(path);
    return line;
}

ProgramSpec kyv_shell_job(const std::string& line)
{
    ProgramSpec shell;
    shell.program = "/bin/sh";
    shell.argv = {"sh", "-c", line};
    shell.ignore_interrupts = true;
    // Without a terminal descriptor, both streams keep ProgramSpec's defaults.
    if (kyv_terminal_fd() >= 0) {
        shell.stdin_kind = STDIN_FILE;
        shell.stdin_fd = kyv_terminal_fd();
        shell.stdout_kind = STDOUT_FILE;
        shell.stdout_fd = kyv_terminal_fd();
    }
    return shell;
}

bool kyv_is_blank(const char* text)
{
    // For two blanks strspn gives 2, where the terminator sits; for " ls" it gives 1, the 'l'.
    return text[std::strspn(text, " \t")] == '\0';
}

void kyv_run_command_on_highlighted(const MatchList& list, int screen_rows, int screen_cols)
{
    if (list.match_count < 1)
        return;
    std::unique_ptr<char, decltype(&std::free)> answer(
        kyv_prompt_for_command(screen_rows, screen_cols), &std::free);
    // Only blanks run nothing, as an empty answer does (the path alone would run the file).
    if (!answer || kyv_is_blank(answer.get()))
        return;
    std::string path;
    if (!kyv_copy_highlighted_path(list, path, false))
        return;
    ProgramSpec shell = kyv_shell_job(kyv_build_command_line(answer.get(), path.c_str()));

    kyv_screen_suspend();
    kyv_run_program(shell);
    constexpr const char press[] = "\nPress any key to continue...";
    kyv_terminal_write(press, sizeof press - 1);
    kyv_wait_for_key();
    // The next command's output starts on a line of its own, not after the message.
    kyv_terminal_write("\n", 1);
    kyv_screen_resume();
}
