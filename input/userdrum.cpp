/*
 * Keeps a song's own drum keys and instruments as two linked lists and turns their entries into
 * real tone bank entries. The get functions find or append an entry, which callers then fill in;
 * the recompute functions read it back and copy the configuration of the source it names into the
 * user bank. Both kinds share one copying routine, where a flag chooses between drum sets and tone
 * banks. Entries come from safe_malloc, belong to the lists in the song-input module and stay
 * valid until the matching free function runs, so pointers to them must not outlive it.
 */
#include "input/userdrum.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/common.h"
#include "core/controls.h"
#include "core/player_record.h"
#include "input/readmidi.h"
#include "instruments/instrum.h"
#include "instruments/instmap.h"

namespace {

// The song-input module keeps the two lists as untyped first/last pointers.
user_drum_entry* drum_first(mldn_struct* c) { return static_cast<user_drum_entry*>(c->readmidi->userdrum_first); }
// Meaningful only while the list is not empty; the append code tests the first pointer before
// using this one.
user_drum_entry* drum_last(mldn_struct* c) { return static_cast<user_drum_entry*>(c->readmidi->userdrum_last); }
user_instrument_entry* inst_first(mldn_struct* c) {
    return static_cast<user_instrument_entry*>(c->readmidi->userinst_first);
}
user_instrument_entry* inst_last(mldn_struct* c) {
    return static_cast<user_instrument_entry*>(c->readmidi->userinst_last);
}

bool valid_index(int i) { return i >= 0 && i < 128; }

// Returns null both for a number outside 0 to 127 and for a bank that has not been allocated, so
// callers need one test for both.
tone_bank* bank_of(mldn_struct* c, int dr, int bank) {
    if (!valid_index(bank)) return nullptr;
    return dr ? c->instrum->drumset[bank] : c->instrum->tonebank[bank];
}

const tone_bank_element* defined_entry(mldn_struct* c, int dr, int bank, int prog) {
    const tone_bank* b = bank_of(c, dr, bank);
    // A slot counts as defined only when it has a name; an allocated bank may hold slots without
    // one.
    if (b == nullptr || !valid_index(prog) || b->tone[prog].name == nullptr) return nullptr;
    return &b->tone[prog];
}

// Makes (dr, bank, prog) a copy of src with its own strings and arrays. The
// target keeps its own instrument marker: the instrument belongs to the
// source's entry, and sharing it would let two banks free one instrument.
void copy_entry(mldn_struct* c, int dr, int bank, int prog, const tone_bank_element* src) {
    // The bank is used without a test, so it must exist; recompute_user_entry allocates and checks
    // it first.
    tone_bank_element* dst = &bank_of(c, dr, bank)->tone[prog];
    ::instrument* keep = dst->instrument;
    *dst = *src;
    // Until this call dst still points at the source's strings and arrays. Freeing dst between the
    // assignment and the duplication would free data the source entry uses.
    c->playmidi->dup_tone_bank_element(c, dr, bank, prog);
    dst->instrument = keep;
}

// Shared by drum sets and tone banks: makes (bank, prog) a copy of its
// source, falling back to bank 0's entry of the same number.
void recompute_user_entry(mldn_struct* c, int dr, int bank, int prog, int source_bank, int source_prog,
                          const char* what) {
    if (bank_of(c, dr, bank) == nullptr) c->instrum->alloc_instrument_bank(c, dr, bank);
    tone_bank* target = bank_of(c, dr, bank);
    if (target == nullptr) return;
    // The old copy is released before the source is looked up. If no source turns up, the user
    // entry therefore ends up undefined rather than keeping its earlier contents.
    if (target->tone[prog].name != nullptr) free_tone_bank_element(c, &target->tone[prog]);

    if (bank_of(c, dr, source_bank) == nullptr) return;
    const tone_bank_element* src = defined_entry(c, dr, source_bank, source_prog);
    // Bank 0 steps in only when the source bank exists but lacks the entry; a missing bank has
    // already returned above. A source of (1, 40) without a definition becomes (0, 40), and
    // source_bank changes so that the log names the bank really used.
    if (src == nullptr) {
        src = defined_entry(c, dr, 0, source_prog);
        source_bank = 0;
    }
    // An entry that names itself as source must not be copied onto itself.
    if (src == nullptr || src == &target->tone[prog]) return;
    copy_entry(c, dr, bank, prog, src);
    cmsg(c, msg_info, level_verbose, "%s (%d %d -> %d %d)", what, source_bank, source_prog, bank, prog);
}

}  // namespace

// The number pair is stored in bytes but compared as int, so a value above 255 would never match
// and each call would append another entry.
user_drum_entry* get_userdrum(mldn_struct* c, int bank, int note) {
    for (user_drum_entry* p = drum_first(c); p != nullptr; p = p->next)
        if (p->bank == bank && p->note == note) return p;
    auto* p = static_cast<user_drum_entry*>(safe_malloc(c, sizeof(user_drum_entry)));
    *p = user_drum_entry{};
    p->bank = static_cast<uint8_t>(bank);
    p->note = static_cast<uint8_t>(note);
    if (drum_first(c) == nullptr)
        c->readmidi->userdrum_first = p;
    else
        drum_last(c)->next = p;
    c->readmidi->userdrum_last = p;
    return p;
}

void free_userdrum(mldn_struct* c) {
    user_drum_entry* p = drum_first(c);
    // The next pointer has to be read before the entry holding it is freed.
    while (p != nullptr) {
        user_drum_entry* next = p->next;
        std::free(p);
        p = next;
    }
    // Clearing both pointers makes a second call harmless and lets the next append start a new
    // list.
    c->readmidi->userdrum_first = c->readmidi->userdrum_last = nullptr;
}

void init_userdrum(mldn_struct* c) {
    free_userdrum(c);
    for (int bank : {64, 65}) {
        c->instrum->alloc_instrument_bank(c, 1, bank);
        tone_bank* b = c->instrum->drumset[bank];
        if (b == nullptr) continue;
        // The previous song's groups go; the set starts with one empty group.
        free_altassign(c, b->alternate_assign_list);
        // A zeroed group holds no keys, so no key excludes another until a song defines its
        // groups.
        auto* group = static_cast<alternate_assign*>(safe_malloc(c, sizeof(alternate_assign)));
        *group = alternate_assign{};
        b->alternate_assign_list = group;
    }
}

void recompute_userdrum(mldn_struct* c, int bank, int note) {
    if (!valid_index(bank) || !valid_index(note)) return;
    // A key the song never touched gets a zeroed entry here, so its source is key 0 of drum set 0.
    // The range test above also keeps such an entry from being created for an impossible key.
    const user_drum_entry* e = get_userdrum(c, bank, note);
    recompute_user_entry(c, 1, bank, note, e->source_bank, e->source_note, "User Drumset");
}

void recompute_userdrum_altassign(mldn_struct* c, int bank, int group) {
    if (!valid_index(bank)) return;
    // Builds key numbers as text because add_altassign_string takes words: if keys 42 and 46 share
    // the group, the list is "42" and "46".
    std::vector<char*> words;
    for (const user_drum_entry* p = drum_first(c); p != nullptr; p = p->next) {
        if (p->assign_group != group) continue;
        char text[8];
        std::snprintf(text, sizeof text, "%d", p->note);
        words.push_back(safe_strdup(c, text));
    }
    c->instrum->alloc_instrument_bank(c, 1, bank);
    tone_bank* b = c->instrum->drumset[bank];
    // The new group goes in front, so the returned head must replace the stored one.
    if (b != nullptr)
        b->alternate_assign_list = c->instrum->add_altassign_string(c, b->alternate_assign_list, words.data(),
                                                                    static_cast<int>(words.size()));
    // The groups keep only key bits; the words are ours to free.
    for (char* w : words) std::free(w);
}

user_instrument_entry* get_userinst(mldn_struct* c, int bank, int program) {
    for (user_instrument_entry* p = inst_first(c); p != nullptr; p = p->next)
        if (p->bank == bank && p->program == program) return p;
    auto* p = static_cast<user_instrument_entry*>(safe_malloc(c, sizeof(user_instrument_entry)));
    *p = user_instrument_entry{};
    p->bank = static_cast<uint8_t>(bank);
    p->program = static_cast<uint8_t>(program);
    if (inst_first(c) == nullptr)
        c->readmidi->userinst_first = p;
    else
        inst_last(c)->next = p;
    c->readmidi->userinst_last = p;
    return p;
}

void recompute_userinst(mldn_struct* c, int bank, int program) {
    if (!valid_index(bank) || !valid_index(program)) return;
    // As with drums, looking up an unknown program creates a zeroed entry, which points at program
    // 0 of bank 0.
    const user_instrument_entry* e = get_userinst(c, bank, program);
    recompute_user_entry(c, 0, bank, program, e->source_bank, e->source_program, "User Instrument");
}

// Must run before the song-input module goes away, because that module holds the only pointers to
// the entries.
void free_userinst(mldn_struct* c) {
    user_instrument_entry* p = inst_first(c);
    while (p != nullptr) {
        user_instrument_entry* next = p->next;
        std::free(p);
        p = next;
    }
    c->readmidi->userinst_first = c->readmidi->userinst_last = nullptr;
}

void init_userinst(mldn_struct* c) { free_userinst(c); }
