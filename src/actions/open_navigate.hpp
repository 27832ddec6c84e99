// Enter and Ctrl-U: open the highlighted file in the editor, enter a directory, go to the
// parent. The only places that change the working directory; each change re-indexes.
// Also the check every action makes before it reads the highlighted entry (files_mutex).
#pragma once

#include "interface/interface_state.hpp"

// Enter. True when the interface must quit (a file was chosen: editor_command and
// *chosen_path are set).
bool kyv_open_highlighted(InterfaceState& st);
// Ctrl-U.
void kyv_go_to_parent(InterfaceState& st);
// Index position of the highlighted entry when it still names an entry, else -1.
// Call with files_mutex held.
int kyv_highlighted_entry(const InterfaceState& st);
