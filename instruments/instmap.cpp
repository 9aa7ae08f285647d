/*
 * Redirects a bank and program to another pair through tables, and keeps linked lists of key sets.
 * The tables hang off c->instrum, one per map and bank, and are created when their first entry is
 * set, so a null table means nothing is mapped. The lists belong to the caller, who passes in the
 * head and must keep the one returned.
 */
#include "instruments/instmap.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/common.h"
#include "instruments/instrum.h"

namespace {

bool valid_map_slot(int map_id, int bank) { return map_id > 0 && map_id < NUM_INST_MAP && bank >= 0 && bank < 128; }

const instrument_map_entry* map_entry(mldn_struct* c, int map_id, int bank, int prog) {
    if (!valid_map_slot(map_id, bank) || prog < 0 || prog > 127) return nullptr;
    const instrument_map_entry* table = c->instrum->instrument_maps[map_id][bank];
    if (table == nullptr || !table[prog].set) return nullptr;
    return &table[prog];
}

// The word's leading decimal number; text that is no number reads as 0.
long leading_number(const char* s) { return std::strtol(s, nullptr, 10); }

}  // namespace

void set_instrument_map(mldn_struct* c, int map_id, int set_from, int elem_from, int set_to, int elem_to) {
    // Map 0 is "none" and is never consulted; anything outside the table is
    // ignored rather than written past it.
    if (!valid_map_slot(map_id, set_from) || elem_from < 0 || elem_from > 127) return;
    // The reference puts a new table straight into the module's slot; zeroed memory marks its 128
    // programs as unset.
    instrument_map_entry*& table = c->instrum->instrument_maps[map_id][set_from];
    if (table == nullptr) {
        table = static_cast<instrument_map_entry*>(safe_malloc(c, 128 * sizeof(instrument_map_entry)));
        std::memset(static_cast<void*>(table), 0, 128 * sizeof(instrument_map_entry));
    }
    table[elem_from].bank = set_to;
    table[elem_from].program = elem_to;
    table[elem_from].set = 1;
}

// Returns 1 for an exact entry and 0 when there is no map or bank 0 has no entry. For other banks
// it falls back to bank 0 and returns 2, even if nothing is found there and both values stay
// unchanged.
int instrument_map(mldn_struct* c, int map_id, int* bank, int* prog) {
    if (map_id == INST_NO_MAP) return 0;
    if (const instrument_map_entry* e = map_entry(c, map_id, *bank, *prog)) {
        *bank = e->bank;
        *prog = e->program;
        return 1;
    }
    if (*bank == 0) return 0;
    if (const instrument_map_entry* e = map_entry(c, map_id, 0, *prog)) {
        *bank = e->bank;
        *prog = e->program;
    }
    return 2;
}

void free_instrument_map(mldn_struct* c) {
    for (auto& per_map : c->instrum->instrument_maps)
        for (auto*& table : per_map) {
            // Clearing the slot lets set_instrument_map allocate afresh and turns a repeated call
            // into free(nullptr), which does nothing.
            std::free(table);
            table = nullptr;
        }
}

void free_altassign(mldn_struct*, alternate_assign* list) {
    while (list != nullptr) {
        // The link must be read before its node is freed.
        alternate_assign* next = list->next;
        std::free(list);
        list = next;
    }
}

// A leading "clear" frees the old list, so the caller's previous head is then invalid; "clear"
// alone returns null.
alternate_assign* add_altassign_string(mldn_struct* c, alternate_assign* old, char** params, int n) {
    if (n <= 0 || params == nullptr) return old;
    if (std::strcmp(params[0], "clear") == 0) {
        free_altassign(c, old);
        old = nullptr;
        if (n == 1) return nullptr;
        params++;
        n--;
    }

    auto* alt = static_cast<alternate_assign*>(safe_malloc(c, sizeof(alternate_assign)));
    std::memset(static_cast<void*>(alt), 0, sizeof(alternate_assign));
    for (int i = 0; i < n; i++) {
        const char* p = params[i];
        long beg, end;
        if (p[0] == '-') {
            beg = 0;
            end = leading_number(p + 1);
        } else {
            beg = leading_number(p);
            const char* dash = std::strchr(p, '-');
            if (dash != nullptr)
                end = dash[1] != '\0' ? leading_number(dash + 1) : 127;
            else
                end = beg;
        }
        if (beg > end) std::swap(beg, end);
        if (beg < 0) beg = 0;
        if (end > 127) end = 127;
        // "35-37" sets bits 3 to 5 of keys[1]; "-40" means 0..40 and "60-" means 60..127. A single
        // key above 127 sets nothing.
        for (long k = beg; k <= end; k++) alt->keys[k >> 5] |= 1u << (k & 0x1F);
    }
    alt->next = old;
    return alt;
}

// New sets are put at the head, so the latest one containing the note wins.
alternate_assign* find_altassign(mldn_struct*, alternate_assign* altassign, int note) {
    for (alternate_assign* p = altassign; p != nullptr; p = p->next)
        if (altassign_has_key(p, note)) return p;
    return nullptr;
}
