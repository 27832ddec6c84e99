#include "sys/fatal.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "sys/terminal.hpp"

void kyv_fatal(const char* word)
{
    // The restore writes to the terminal and may change errno before perror reads it.
    int saved_errno = errno;
    kyv_terminal_restore();
    errno = saved_errno;
    std::perror(word);
    // _exit: other threads may still run, and exit's static destructors would free their data.
    _exit(1);
}
