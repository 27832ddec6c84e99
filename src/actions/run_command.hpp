// Ctrl-K: prompts for a shell command, runs it with the quoted path of the highlighted
// entry as its last word while curses is suspended, waits for a key, resumes.
// The path is copied under files_mutex; nothing is locked while the command runs.
#pragma once

#include <string>

#include "query/match_list.hpp"
#include "sys/process.hpp"

// "command 'path'": the user's command text, a space, and the path quoted as one shell word.
std::string kyv_build_command_line(const char* command, const char* path);
// The shell job for a command line, started as system() starts it: /bin/sh, named "sh", with -c
// and the line, on the terminal; SIGINT and SIGQUIT ignored by kyv while it runs.
ProgramSpec kyv_shell_job(const std::string& line);
// True when the answer holds nothing but blanks (spaces and tabs), so no command is run.
bool kyv_is_blank(const char* text);
// Ctrl-K: the prompt, the command on the highlighted entry, the key, the screen back.
void kyv_run_command_on_highlighted(const MatchList& list, int screen_rows, int screen_cols);
