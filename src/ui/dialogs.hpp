// The three modal dialogs: help, yes/no confirmation and the command prompt. Main thread;
// no lock is held while they wait for keys.
#pragma once

constexpr int KYV_HELP_WIDTH = 55;
constexpr int KYV_COMMAND_MAX = 255;

// Width of the confirmation window for a message of length message_len.
int kyv_confirmation_width(int message_len, int screen_cols);
// Width of the command prompt.
int kyv_prompt_width(int screen_cols);

void kyv_draw_help_window(int screen_rows, int screen_cols);
bool kyv_show_confirmation(int screen_rows, int screen_cols, const char* message);
// The typed command (malloc'd, the caller frees it), or none.
char* kyv_prompt_for_command(int screen_rows, int screen_cols);
