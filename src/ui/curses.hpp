// The one include of the curses library, for interface/ and ui/ only. Functions in place of
// macros, so erase, clear, move, refresh and timeout cannot shadow C++ names.
#pragma once

#ifndef NCURSES_NOMACROS
#define NCURSES_NOMACROS
#endif
#include <ncurses.h>
