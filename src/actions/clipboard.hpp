// Ctrl-X and Ctrl-Y: absolute paths or a file's bytes to "xclip -selection clipboard".
#pragma once

#include <string>

#include "interface/interface_state.hpp"

constexpr int KYV_CLIPBOARD_MAX = 40959;   // bytes of Ctrl-X text

void kyv_copy_paths_to_clipboard(InterfaceState& st);
void kyv_copy_contents_to_clipboard(InterfaceState& st);
