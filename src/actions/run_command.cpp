#include "actions/run_command.hpp"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "actions/open_navigate.hpp"
#include "index/file_index.hpp"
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

// Waits for one key on standard input. On a terminal the line discipline is switched to
// single keys for the read (signals still work), and the rest of a multi-byte key is
// dropped so it does not reach the list afterwards. At end of input it returns at once.
static void kyv_wait_for_key()
{
    struct termios saved;
    bool tty = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (tty) {
        struct termios single = saved;
        single.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        single.c_cc[VMIN] = 1;
        single.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &single);
    }
    char key;
    while (read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
    }
    if (tty) {
        tcflush(STDIN_FILENO, TCIFLUSH);
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    }
}

// Ctrl-K: the prompt, the command on the highlighted entry, the key, the screen back.
void kyv_run_command_on_highlighted(InterfaceState& st)
{
    if (st.match_count < 1)
        return;
    std::unique_ptr<char, decltype(&std::free)> answer(
        kyv_prompt_for_command(st.screen_rows, st.screen_cols), &std::free);
    if (!answer || answer.get()[0] == '\0')
        return;
    std::string path;
    if (!kyv_copy_highlighted_path(st, path, false))
        return;
    ProgramSpec shell = kyv_shell_job(kyv_build_command_line(answer.get(), path.c_str()));

    kyv_screen_suspend();
    kyv_run_program(shell);
    std::fputs("\nPress any key to continue...", stdout);
    std::fflush(stdout);
    kyv_wait_for_key();
    kyv_screen_resume();
}
