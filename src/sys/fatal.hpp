// The end of the process after an allocation failure, callable from any thread. No state of
// its own; the terminal is put back through the signal handler's path.
#pragma once

// Restores the terminal, prints word and the error text through perror, exits with status 1.
[[noreturn]] void kyv_fatal(const char* word);
