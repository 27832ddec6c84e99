#include "actions/run_command.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "query/match_list.hpp"
#include "sys/process.hpp"
#include "ui/dialogs.hpp"
#include "ui/screen.hpp"

// The user's command text, a space, and the path as one quoted shell word.
std::string kyv_build_command_line(const char* command, const char* path)
{
    std::string line = command;
    line += ' ';
    line += kyv_shell_quote(path);
    return line;
}

// /bin/sh -c LINE with "sh" as its name, as system() runs it.
ProgramSpec kyv_shell_job(const std::string& line)
{
    ProgramSpec shell;
    shell.program = "/bin/sh";
    shell.argv = {"sh", "-c", line};
    shell.ignore_interrupts = true;
    return shell;
}

// Ctrl-K: the prompt, the command on the highlighted entry, the key, the screen back.
void kyv_run_command_on_highlighted(const MatchList& list, int screen_rows, int screen_cols)
{
    if (list.match_count < 1)
        return;
    std::unique_ptr<char, decltype(&std::free)> answer(
        kyv_prompt_for_command(screen_rows, screen_cols), &std::free);
    if (!answer || answer.get()[0] == '\0')
        return;
    std::string path;
    if (!kyv_copy_highlighted_path(list, path, false))
        return;
    ProgramSpec shell = kyv_shell_job(kyv_build_command_line(answer.get(), path.c_str()));

    kyv_screen_suspend();
    kyv_run_program(shell);
    std::fputs("\nPress any key to continue...", stdout);
    std::fflush(stdout);
    kyv_wait_for_key();
    kyv_screen_resume();
}
