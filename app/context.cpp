/*
 * Creates and destroys whole program contexts and keeps the live ones on one process-wide linked
 * list. mldn_base_init must run first, to make the list's sentinel; new_mldn_struct then pushes
 * each context in front of it and destroy_mldn_struct unlinks it again. mldn_base_close destroys
 * whatever is left, then the sentinel. Module order matters, because most constructors and
 * destructors are handed the context and can reach the modules already in it. The list is changed
 * without a lock.
 */
#include "app/context.h"

#include <cstdlib>

#include "archive/arclib.h"
#include "core/common.h"
#include "core/controls.h"
#include "app/interfaces.h"
#include "app/melodune.h"
#include "app/playlist.h"
#include "core/quantity.h"
#include "core/utils.h"
#include "input/readmidi.h"
#include "input/wrd.h"
#include "instruments/filter.h"
#include "instruments/instrum.h"
#include "instruments/sffile.h"
#include "output/aq.h"
#include "output/output.h"
#include "synth/miditrace.h"
#include "synth/mix.h"
#include "synth/playmidi.h"
#include "synth/recache.h"
#include "synth/resample.h"
#include "synth/reverb.h"
#include "tracker/m2m/fftlib.h"
#include "tracker/m2m/freq.h"
#include "tracker/m2m/m2m.h"
#include "tracker/mod.h"
#include "tracker/mod2midi.h"
#include "tracker/modlib.h"

context_list_node* mldn_struct_list = nullptr;
context_list_node* mldn_struct_list_root = nullptr;

// The list is empty when head and root are the same node. A call while contexts are live would
// drop them from the list, so melodune_main calls this only when its use counter is zero.
void mldn_base_init() {
    auto* sentinel = static_cast<context_list_node*>(std::calloc(1, sizeof(context_list_node)));
    sentinel->next = nullptr;
    sentinel->context = nullptr;
    mldn_struct_list = mldn_struct_list_root = sentinel;
}

void mldn_base_close() {
    if (mldn_struct_list == nullptr) return;
    // Each destroy unlinks the head, which moves mldn_struct_list to the next node, so the loop
    // ends at the sentinel.
    while (mldn_struct_list != mldn_struct_list_root && mldn_struct_list->context != nullptr)
        destroy_mldn_struct(mldn_struct_list->context);
    std::free(mldn_struct_list_root);
    // With both null, a second close returns at once.
    mldn_struct_list = mldn_struct_list_root = nullptr;
}

mldn_struct* new_mldn_struct() {
    auto* node = static_cast<context_list_node*>(std::calloc(1, sizeof(context_list_node)));
    // Zeroed, so a module's slot stays null until its constructor below has returned.
    auto* c = static_cast<mldn_struct*>(std::calloc(1, sizeof(mldn_struct)));
    node->context = c;
    node->next = mldn_struct_list;
    mldn_struct_list = node;

    c->utils = new_utils();
    // The FFT belongs to the module converter, which stands above the core
    // utilities; the utilities only hold it.
    c->utils->fftlib = new_fftlib();
    c->controls = new_controls();
    install_interfaces(c->controls);
    c->output = new_output();
    c->common = new_common(c);
    // Expanding archives in the file list needs the archive layer above
    // the common module.
    c->common->expand_file_archives = mx_expand_file_archives;
    c->aq = new_aq(c);
    c->instrum = new_instrum(c);
    c->resample = new_resample(c);
    c->readmidi = new_readmidi(c);
    c->playmidi = new_playmidi(c);
    c->filter = new_filter(c);
    c->mix = new_mix(c);
    c->sffile = new_sffile(c);
    c->freq = new_freq(c);
    c->mod = new_mod(c);
    c->mod2midi = new_mod2midi(c);
    c->m2m = new_m2m(c);
    // The player reaches the converter, which stands above it, through its
    // slot.
    c->playmidi->convert_mod_to_midi_file = c->m2m->convert;
    c->miditrace = new_miditrace(c);
    c->wrd = new_wrd(c);
    c->recache = new_recache(c);
    c->quantity = new_quantity(c);
    c->reverb = new_reverb(c);
    c->modlib = new_modlib(c);
    c->arclib = new_arclib();
    c->melodune_main = new_melodune_main(c);
    c->reserved = 0;
    return c;
}

void destroy_mldn_struct(mldn_struct* c) {
    // Destroyed in reverse construction order: the modules built first (the
    // utility pools, the interfaces that print, the allocators in common)
    // are used by the destructors of those built after them.
    destroy_melodune_main(c, c->melodune_main);
    destroy_arclib(c->arclib);
    destroy_modlib(c, c->modlib);
    destroy_reverb(c, c->reverb);
    destroy_quantity(c, c->quantity);
    destroy_recache(c, c->recache);
    destroy_wrd(c, c->wrd);
    destroy_miditrace(c, c->miditrace);
    destroy_m2m(c, c->m2m);
    destroy_mod2midi(c, c->mod2midi);
    destroy_mod(c, c->mod);
    destroy_freq(c, c->freq);
    destroy_sffile(c, c->sffile);
    destroy_mix(c, c->mix);
    destroy_filter(c, c->filter);
    destroy_playmidi(c, c->playmidi);
    destroy_readmidi(c, c->readmidi);
    destroy_resample(c, c->resample);
    destroy_instrum(c, c->instrum);
    destroy_aq(c, c->aq);
    destroy_common(c->common);
    destroy_output(c->output);
    destroy_controls(c->controls);
    // Reached through c->utils, so it has to go before the utilities do.
    destroy_fftlib(c->utils->fftlib);
    c->utils->fftlib = nullptr;
    destroy_utils(c->utils);

    context_list_node* prev = nullptr;
    // prev trails n so that the node can be cut out. Contexts made in the order A, B, C are listed
    // C, B, A, sentinel: destroying B sets C's next to A, while destroying C, with prev still
    // null, moves the head to B.
    for (context_list_node* n = mldn_struct_list; n != nullptr && n != mldn_struct_list_root; n = n->next) {
        if (n->context == c) {
            if (prev == nullptr)
                mldn_struct_list = n->next;
            else
                prev->next = n->next;
            // The break must follow, since the loop's step would read n->next from freed memory.
            std::free(n);
            break;
        }
        prev = n;
    }
    std::free(c);
}
