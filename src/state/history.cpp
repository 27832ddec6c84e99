#include "state/history.hpp"

#include <cstdio>
#include <cstring>
#include <vector>

#include "interface/interface_state.hpp"
#include "sys/dotfile.hpp"
#include "sys/fd.hpp"

char search_history[KYV_HISTORY_SLOTS][KYV_HISTORY_ENTRY];
int history_count = 0;
int history_index = -1;

namespace {

constexpr char KYV_HISTORY_FILE[] = ".kyv_history";
constexpr size_t KYV_HISTORY_TEXT_MAX = KYV_HISTORY_ENTRY - 1;
static_assert(KYV_HISTORY_ENTRY == KYV_QUERY_MAX + 1, "a slot and the search line match");

// Reads one line into slot (at most 255 bytes, the rest of a longer line skipped); false at
// the end of the file with nothing read.
bool kyv_read_history_line(FILE* in, char* slot)
{
    size_t len = 0;
    int c;
    bool any = false;
    while ((c = std::getc(in)) != EOF) {
        any = true;
        if (c == '\n')
            break;
        if (len < KYV_HISTORY_TEXT_MAX)
            slot[len++] = static_cast<char>(c);
    }
    slot[len] = '\0';
    return any;
}

}  // namespace

// Fills the table from ~/.kyv_history, at most 10 lines, slot 0 first.
void kyv_load_history()
{
    UniqueFile in = kyv_open_dotfile(KYV_HISTORY_FILE);
    if (!in)
        return;
    history_count = 0;
    while (history_count < KYV_HISTORY_SLOTS &&
           kyv_read_history_line(in.get(), search_history[history_count]))
        history_count++;
}

// Rewrites ~/.kyv_history from the table, replacing the old file only once the new one is
// complete.
void kyv_save_history()
{
    std::vector<const char*> lines;
    for (int i = 0; i < history_count; i++)
        lines.push_back(search_history[i]);
    kyv_save_dotfile(KYV_HISTORY_FILE, lines);
}

// Puts text in slot 0: an equal entry moves to the front, a new one pushes the oldest out
// of a full table.
void kyv_add_to_history(const char* text)
{
    if (!text || text[0] == '\0')
        return;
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
    std::memmove(search_history[1], search_history[0],
                 static_cast<size_t>(shift) * KYV_HISTORY_ENTRY);
    std::memcpy(search_history[0], copy, len + 1);
}

// Copies the next older entry into query, cycling back to slot 0 after the oldest.
void kyv_recall_history(char* query)
{
    if (history_count < 1)
        return;
    history_index = (history_index + 1) % history_count;
    std::memcpy(query, search_history[history_index], KYV_HISTORY_ENTRY);
}
