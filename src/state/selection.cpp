#include "state/selection.hpp"

#include <cstdint>
#include <cstring>

#include "index/file_index.hpp"

int selected_indices[KYV_MAX_SELECTIONS];
int selected_count = 0;

namespace {

// The marked entries' path pointers, beside their positions. An entry's strings keep their
// address until the index is reset, so between resets the pointer names the entry whatever
// its position. Used only to compare, never read through.
const char* selected_paths[KYV_MAX_SELECTIONS];

// The index counters as the selection last saw them.
uint64_t seen_sort_generation = 0;
uint64_t seen_reset_generation = 0;

constexpr int KYV_IDENTITY_SLOTS = 2048;  // open-addressing table, over twice the marks
constexpr int KYV_IDENTITY_SHIFT = 53;    // 64 − log2(KYV_IDENTITY_SLOTS)
constexpr uint64_t KYV_HASH_MULTIPLIER = 0x9E3779B97F4A7C15ull;
static_assert(KYV_IDENTITY_SLOTS >= 2 * KYV_MAX_SELECTIONS);
static_assert((uint64_t{1} << (64 - KYV_IDENTITY_SHIFT)) == KYV_IDENTITY_SLOTS);

// Slot of the table where the search for identity starts.
int kyv_identity_slot(const char* identity)
{
    uint64_t key = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(identity));
    return static_cast<int>((key * KYV_HASH_MULTIPLIER) >> KYV_IDENTITY_SHIFT);
}

// After a sort: one pass over the index finds each marked entry's new position. A mark
// whose entry is not found any more is dropped; the rest keep their order.
void kyv_refind_selection()
{
    struct Slot {
        const char* identity;
        int mark;
    };
    static Slot table[KYV_IDENTITY_SLOTS];
    static int found_at[KYV_MAX_SELECTIONS];
    std::memset(table, 0, sizeof table);
    for (int k = 0; k < selected_count; k++) {
        found_at[k] = -1;
        int s = kyv_identity_slot(selected_paths[k]);
        while (table[s].identity)
            s = (s + 1) & (KYV_IDENTITY_SLOTS - 1);
        table[s] = {selected_paths[k], k};
    }
    int found = 0;
    for (int i = 0; i < file_count && found < selected_count; i++) {
        const char* identity = files[i].path;
        for (int s = kyv_identity_slot(identity); table[s].identity;
             s = (s + 1) & (KYV_IDENTITY_SLOTS - 1)) {
            if (table[s].identity == identity) {
                if (found_at[table[s].mark] < 0) {
                    found_at[table[s].mark] = i;
                    found++;
                }
                break;
            }
        }
    }
    int kept = 0;
    for (int k = 0; k < selected_count; k++) {
        if (found_at[k] < 0)
            continue;
        selected_indices[kept] = found_at[k];
        selected_paths[kept] = selected_paths[k];
        kept++;
    }
    selected_count = kept;
}

// Slot in the table of a marked position, or -1.
int kyv_find_selection(int position)
{
    for (int k = 0; k < selected_count; k++)
        if (selected_indices[k] == position)
            return k;
    return -1;
}

}  // namespace

void kyv_selection_follow_index()
{
    if (index_reset_generation != seen_reset_generation)
        selected_count = 0;
    else if (index_sort_generation != seen_sort_generation && selected_count > 0)
        kyv_refind_selection();
    seen_reset_generation = index_reset_generation;
    seen_sort_generation = index_sort_generation;
}

bool kyv_is_selected(int position)
{
    kyv_selection_follow_index();
    return kyv_find_selection(position) >= 0;
}

void kyv_toggle_selection(int position)
{
    kyv_selection_follow_index();
    int at = kyv_find_selection(position);
    if (at >= 0) {
        size_t later = static_cast<size_t>(selected_count - at - 1);
        std::memmove(&selected_indices[at], &selected_indices[at + 1], later * sizeof(int));
        std::memmove(&selected_paths[at], &selected_paths[at + 1], later * sizeof(const char*));
        selected_count--;
        return;
    }
    // A position that names no entry has no identity to keep, and every reader would skip
    // it anyway.
    if (selected_count >= KYV_MAX_SELECTIONS || position < 0 || position >= file_count)
        return;
    selected_indices[selected_count] = position;
    selected_paths[selected_count] = files[position].path;
    selected_count++;
}

void kyv_clear_selections()
{
    selected_count = 0;
}
