// The interface state of one kyv_run_interface call. Owned by the main thread, no lock;
// the key handlers of every module read and change it through a reference.
#pragma once

#include <cstdint>
#include <string>

#include "index/file_index.hpp"

typedef struct _win_st WINDOW;

constexpr int KYV_QUERY_MAX = 255;         // bytes of search line text
constexpr int KYV_INITIAL_MATCHES = 256;

struct InterfaceState {
    char query[KYV_QUERY_MAX + 1] = {};
    int cursor = 0;
    int scroll_offset = 0;
    int* matches = nullptr;                // index positions, in index order
    int match_count = 0;
    int match_capacity = 0;
    int scanned_count = 0;                 // file_count as the last rebuild saw it
    uint64_t matches_sort_generation = 0;  // index_sort_generation the matches were built at
    WINDOW* list_win = nullptr;
    WINDOW* preview_win = nullptr;
    int screen_rows = 0;
    int screen_cols = 0;
    int prev_rows = 0;
    int prev_cols = 0;
    bool resized = true;
    int list_height = 0;
    int list_width = 0;
    int preview_width = 0;
    char* editor_command = nullptr;        // "vim" once Enter chose a file
    char** chosen_path = nullptr;          // the caller's out-parameter
};

// Index position of the highlighted entry, or -1 with an empty list, a position no longer in
// the index, or an index sorted or reset since the list was built: a key must never act on
// an entry other than the one the user saw highlighted. Called with files_mutex held.
inline int kyv_highlighted_position(const InterfaceState& st)
{
    if (st.match_count < 1 || st.cursor < 0 || st.cursor >= st.match_count ||
        st.matches_sort_generation != index_sort_generation)
        return -1;
    int position = st.matches[st.cursor];
    return position >= 0 && position < file_count ? position : -1;
}

// Copies the stored path of the highlighted entry into out, taking files_mutex; false when
// there is none (or, with files_only, when it is a directory).
bool kyv_copy_highlighted_path(const InterfaceState& st, std::string& out, bool files_only);
