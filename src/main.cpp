// Process entry: signal handlers, the first indexing run, the interface, the editor, teardown.
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "index/file_index.hpp"
#include "index/indexing.hpp"
#include "interface/interface_loop.hpp"
#include "state/bookmarks.hpp"
#include "sys/process.hpp"
#include "sys/terminal.hpp"
#include "ui/screen.hpp"

// Starts the editor on the chosen file and waits for it; kyv does not return to its screen.
static void kyv_launch_editor(const char* chosen_path)
{
    kyv_screen_shell_mode();
    char resolved[KYV_PATH_MAX];
    if (!realpath(chosen_path, resolved)) {
        std::perror("realpath");
        return;
    }
    ProgramSpec editor;
    editor.argv = {"vim", resolved};
    ProgramResult result = kyv_run_program(editor);
    if (!result.started) {
        bool exec_failed = result.spawn_error != EAGAIN && result.spawn_error != ENOMEM;
        errno = result.spawn_error;
        std::perror(exec_failed ? "execlp failed" : "fork failed");
    }
}

int main()
{
    // Only the character type: curses then hands a UTF-8 terminal its bytes. Matching,
    // case folding and patterns stay byte-wise.
    std::setlocale(LC_CTYPE, "");
    kyv_install_signal_handlers();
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
