/*
 * Keeps recent search texts in fixed slots, newest first, and steps a cursor through them on
 * recall. Loading and saving pass whole lines to the dot-file helpers, so line order is slot
 * order. Adding changes only memory until kyv_save_history runs.
 */
#include "state/history.hpp"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sys/dotfile.hpp"

char search_history[KYV_HISTORY_SLOTS][KYV_HISTORY_ENTRY];
int history_count = 0;
int history_index = -1;

namespace {

constexpr char KYV_HISTORY_FILE[] = ".kyv_history";
constexpr size_t KYV_HISTORY_TEXT_MAX = KYV_HISTORY_ENTRY - 1;

}  // namespace

void kyv_load_history()
{
    auto lines = kyv_read_dotfile(KYV_HISTORY_FILE, KYV_HISTORY_SLOTS, KYV_HISTORY_TEXT_MAX);
    if (!lines)
        return;
    history_count = 0;
    for (const std::string& line : *lines) {
        std::memcpy(search_history[history_count], line.data(), line.size());
        search_history[history_count][line.size()] = '\0';
        history_count++;
    }
}

void kyv_save_history()
{
    std::vector<const char*> lines;
    for (int i = 0; i < history_count; i++)
        lines.push_back(search_history[i]);
    kyv_save_dotfile(KYV_HISTORY_FILE, lines);
}

void kyv_add_to_history(const char* text)
{
    if (!text || text[0] == '\0')
        return;
    // Cut to the stored length, so an over-long text still matches its own earlier entry; a copy
    // also survives the move below if text points into the table.
    char copy[KYV_HISTORY_ENTRY];
    size_t len = strnlen(text, KYV_HISTORY_TEXT_MAX);
    std::memcpy(copy, text, len);
    copy[len] = '\0';

    int found = -1;
    for (int i = 0; i < history_count; i++) {
        if (std::strcmp(search_history[i], copy) == 0) {
            found = i;
            break;
        }
    }
    int shift = found;
    if (found < 0) {
        if (history_count == KYV_HISTORY_SLOTS)
            history_count = KYV_HISTORY_SLOTS - 1;
        shift = history_count;
        history_count++;
    }
    // An entry found at slot 3 is overwritten as slots 0 to 2 move to 1 to 3; in a full table, a
    // new text overwrites slot 9 the same way.
    std::memmove(search_history[1], search_history[0],
                 static_cast<size_t>(shift) * KYV_HISTORY_ENTRY);
    std::memcpy(search_history[0], copy, len + 1);
}

void kyv_recall_history(char* query)
{
    if (history_count < 1)
        return;
    // From -1 the first step gives slot 0; three entries then go 0, 1, 2, 0.
    history_index = (history_index + 1) % history_count;
    std::memcpy(query, search_history[history_index], KYV_HISTORY_ENTRY);
}
