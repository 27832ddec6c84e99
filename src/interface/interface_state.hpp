// The interface state of one kyv_run_interface call: the match list, the screen layout and
// the editor request. Owned by the main thread, no lock; the key handlers get the part they
// read or change.
#pragma once

#include "actions/open_navigate.hpp"
#include "query/match_list.hpp"
#include "state/history.hpp"
#include "ui/screen.hpp"

static_assert(KYV_HISTORY_ENTRY == KYV_QUERY_MAX + 1, "a slot and the search line match");

struct InterfaceState {
    MatchList list;
    ScreenLayout screen;
    EditorRequest editor;
};
