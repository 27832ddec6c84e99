// The one include of the curses library, for interface/ and ui/ only.
#pragma once

#include <ncurses.h>
