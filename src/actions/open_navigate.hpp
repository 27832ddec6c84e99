// Enter and Ctrl-U: open the highlighted file in the editor, enter a directory, go to the
// parent. The only places that change the working directory; each change re-indexes.
#pragma once

#include "interface/interface_state.hpp"

// Enter. True when the interface must quit (a file was chosen: editor_command and
// *chosen_path are set).
bool kyv_open_highlighted(InterfaceState& st);
// Ctrl-U.
void kyv_go_to_parent(InterfaceState& st);
