// The interface loop: curses set-up, the layout, the key table, the quit path.
// Main thread only; takes files_mutex only inside the modules it calls.
#pragma once

#include "interface/interface_state.hpp"

// Runs the interactive screen until the user quits. Returns the editor request ("vim",
// owned) or none; with a request, *chosen_path holds the chosen file's path (owned).
char* kyv_run_interface(char** chosen_path);

// Search-line editing of one key: appends a printable byte or removes the last one; true when
// the key was one of those.
bool kyv_edit_search_line(char* query, int key);
// Up, Down, PageUp, PageDown, Home and End, then keeps the highlighted row on screen.
void kyv_move_highlight(InterfaceState& st, int key);
// Brings scroll_offset back so that cursor is on one of the list_height rows.
void kyv_keep_cursor_visible(InterfaceState& st);
