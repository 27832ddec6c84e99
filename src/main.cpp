// Process entry: signal handlers, the first indexing run, the interface, the editor, teardown.
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "index/file_index.hpp"
#include "index/indexing.hpp"
#include "interface/interface_loop.hpp"
#include "state/bookmarks.hpp"
#include "sys/process.hpp"
#include "sys/terminal.hpp"
#include "ui/screen.hpp"

namespace {

// Starts the editor on the chosen file and waits for it; kyv does not return to its screen.
void kyv_launch_editor(const char* chosen_path)
{
    kyv_screen_shell_mode();
    char resolved[KYV_PATH_MAX];
    if (!realpath(chosen_path, resolved)) {
        std::perror("realpath");
        return;
    }
    // The editor gets the terminal whatever kyv's own input and output are; a Ctrl-C (or the
    // quit key) typed in it is the editor's, not kyv's.
    ProgramSpec editor;
    editor.argv = {"vim", resolved};
    editor.stdin_kind = STDIN_FILE;
    editor.stdin_fd = kyv_terminal_fd();
    editor.stdout_kind = STDOUT_FILE;
    editor.stdout_fd = kyv_terminal_fd();
    editor.ignore_interrupts = true;
    ProgramResult result = kyv_run_program(editor);
    if (!result.started) {
        bool exec_failed = result.spawn_error != EAGAIN && result.spawn_error != ENOMEM;
        errno = result.spawn_error;
        std::perror(exec_failed ? "execlp failed" : "fork failed");
    }
}

const char kyv_usage[] =
    "usage: kyv [DIRECTORY]\n"
    "       kyv -h | --help | -V | --version\n"
    "\n"
    "Finds files below DIRECTORY (default: the current directory) as you type.\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the version and exit\n"
    "\n"
    "Keys:\n"
    "  Up, Down, PageUp, PageDown, Home, End   move the highlight\n"
    "  Enter       open the file in vim (kyv ends), or enter the directory\n"
    "  Ctrl-U      go to the parent directory\n"
    "  Ctrl-X      copy the absolute path (or the first ten marked paths)\n"
    "  Ctrl-Y      copy the file's contents\n"
    "  Ctrl-B      backup copy beside the file\n"
    "  Ctrl-D      delete, after a y/n question\n"
    "  Ctrl-K      run a shell command on the entry\n"
    "  Ctrl-Space  mark or unmark        Ctrl-S  bookmark or unbookmark\n"
    "  Ctrl-F      bookmarks only        Ctrl-R  recall an older search\n"
    "  Ctrl-E      regular expressions   Ctrl-V  sort by name, size, date\n"
    "  Ctrl-P      preview panel         ?       help window\n"
    "  Ctrl-L      redraw the screen     Ctrl-Z  suspend (fg resumes)\n"
    "  Ctrl-C, Esc quit\n"
    "\n"
    "Search text before the first colon, a type filter after it (main:py, :img, :doc).\n";

constexpr int KYV_EXIT_USAGE = 2;
constexpr int KYV_GO_ON = -1;

// The options and the start directory. Returns the exit status when kyv is to end at once,
// else KYV_GO_ON, after changing to the start directory when one was given.
int kyv_read_command_line(int argc, char** argv)
{
    if (argc < 2)
        return KYV_GO_ON;
    const char* arg = argv[1];
    if (argc == 2 && (!std::strcmp(arg, "-h") || !std::strcmp(arg, "--help"))) {
        std::fputs(kyv_usage, stdout);
        return 0;
    }
    if (argc == 2 && (!std::strcmp(arg, "-V") || !std::strcmp(arg, "--version"))) {
        std::printf("kyv %s\n", KYV_VERSION);
        return 0;
    }
    // One directory, or "--" and one directory (a name that starts with a dash).
    const char* directory = nullptr;
    if (argc == 2 && arg[0] != '-')
        directory = arg;
    else if (argc == 3 && !std::strcmp(arg, "--"))
        directory = argv[2];
    if (!directory) {
        std::fputs(kyv_usage, stderr);
        return KYV_EXIT_USAGE;
    }
    if (chdir(directory) != 0) {
        std::fprintf(stderr, "kyv: %s: %s\n", directory, std::strerror(errno));
        return KYV_EXIT_USAGE;
    }
    // As if started there: a shell run from kyv sees the directory as its PWD too.
    char cwd[KYV_PATH_MAX];
    if (getcwd(cwd, sizeof cwd))
        setenv("PWD", cwd, 1);
    return KYV_GO_ON;
}

}  // namespace

int main(int argc, char** argv)
{
    int early_status = kyv_read_command_line(argc, argv);
    if (early_status != KYV_GO_ON)
        return early_status;
    // Every path kyv shows, opens or remembers is built on the start directory's physical
    // path: one that does not fit a path buffer would give an empty list with no word.
    char start_dir[KYV_PATH_MAX];
    if (!getcwd(start_dir, sizeof start_dir) && (errno == ERANGE || errno == ENAMETOOLONG)) {
        std::fprintf(stderr, "kyv: the start directory's path is longer than %d bytes\n",
                     KYV_PATH_MAX - 1);
        return 1;
    }
    // Only the character type: curses then hands a UTF-8 terminal its bytes. Matching,
    // case folding and patterns stay byte-wise.
    std::setlocale(LC_CTYPE, "");
    kyv_install_signal_handlers();
    // Keys come from the user's terminal only, never from a pipe on standard input.
    if (kyv_terminal_open() < 0) {
        std::fprintf(stderr, "kyv: no controlling terminal: %s\n", std::strerror(errno));
        return 1;
    }
    char* chosen_path = nullptr;
    kyv_start_indexing();
    char* editor_command = kyv_run_interface(&chosen_path);
    kyv_stop_indexing();
    if (editor_command && chosen_path)
        kyv_launch_editor(chosen_path);
    std::free(chosen_path);
    std::free(editor_command);
    kyv_free_files();
    kyv_free_bookmarks();
    return 0;
}
