// Enter and Ctrl-U: open the highlighted file in the editor, enter a directory, go to the
// parent. The only places that change the working directory; each change re-indexes.
#pragma once

#include "query/match_list.hpp"

// What Enter on a file hands back to main: the editor to start and the file's path. Both
// strings are owned; chosen_path is the caller's out-parameter.
struct EditorRequest {
    char* editor_command = nullptr;        // "vim" once Enter chose a file
    char** chosen_path = nullptr;
};

// Enter: a file ends the interface with the editor request, a directory is entered. True when
// the interface must quit (a file was chosen: editor.editor_command and *editor.chosen_path are
// set).
bool kyv_open_highlighted(MatchList& list, EditorRequest& editor);
// Ctrl-U: up one directory, unless already at the root; from a working directory that was
// removed, to the nearest directory above the run's physical path that still exists.
void kyv_go_to_parent(MatchList& list);
