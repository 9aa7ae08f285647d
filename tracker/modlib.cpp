/*
 * Offers the loader library as a heap object full of function pointers, so that code holding the
 * context can reach it there. The forwarders in the anonymous namespace pass their arguments
 * straight on and keep no state; whatever a call changes lies in the cursor, load context or
 * module handed to it. They are gathered in one constant table, which new_modlib copies into fresh
 * memory and destroy_modlib frees.
 */
#include "tracker/modlib.h"

#include <cstdlib>

#include "core/common.h"

namespace {
void mx_UniSetRow(mldn_struct* c, uni_cursor* u, uint8_t* g) { UniSetRow(c, u, g); }
uint8_t mx_UniGetByte(mldn_struct* c, uni_cursor* u) { return UniGetByte(c, u); }
uint16_t mx_UniGetWord(mldn_struct* c, uni_cursor* u) { return UniGetWord(c, u); }
uint8_t* mx_UniFindRow(mldn_struct* c, uint8_t* t, uint16_t r) { return UniFindRow(c, t, r); }
void mx_UniSkipOpcode(mldn_struct* c, uni_cursor* u, uint8_t op) { UniSkipOpcode(c, u, op); }
void mx_UniReset(mldn_struct* c, ml_load_context* lc) { UniReset(c, lc); }
int mx_UniWriteByte(mldn_struct* c, ml_load_context* lc, uint8_t v) { return UniWriteByte(c, lc, v); }
int mx_UniWriteWord(mldn_struct* c, ml_load_context* lc, uint16_t v) { return UniWriteWord(c, lc, v); }
int mx_UniNewline(mldn_struct* c, ml_load_context* lc) { return UniNewline(c, lc); }
uint8_t* mx_UniDup(mldn_struct* c, ml_load_context* lc) { return UniDup(c, lc); }
int mx_UniInit(mldn_struct* c, ml_load_context* lc) { return UniInit(c, lc); }
void mx_UniCleanup(mldn_struct* c, ml_load_context* lc) { UniCleanup(c, lc); }
void mx_UniEffect(mldn_struct* c, ml_load_context* lc, uint16_t op, uint16_t v) { UniEffect(c, lc, op, v); }
void mx_UniPTEffect(mldn_struct* c, ml_load_context* lc, uint8_t e, uint8_t v) { UniPTEffect(c, lc, e, v); }
void mx_UniVolEffect(mldn_struct* c, ml_load_context* lc, uint16_t k, uint8_t v) { UniVolEffect(c, lc, k, v); }
uint16_t mx_getlinearperiod(mldn_struct* c, uint16_t n, uint32_t f) { return getlinearperiod(c, n, f); }
uint16_t mx_getlogperiod(mldn_struct* c, uint16_t n, uint32_t f) { return getlogperiod(c, n, f); }
uint16_t mx_getoldperiod(mldn_struct* c, uint16_t n, uint32_t s) { return getoldperiod(c, n, s); }
uint32_t mx_getfrequency(mldn_struct* c, uint16_t f, uint32_t p) { return getfrequency(c, f, p); }
uint32_t mx_getAmigaPeriod(mldn_struct* c, uint16_t f, uint32_t p) { return getAmigaPeriod(c, f, p); }
char* mx_ML_InfoLoader(mldn_struct* c) { return ML_InfoLoader(c); }
int mx_ML_Test(mldn_struct* c, url_stream* s) { return ML_Test(c, s); }
uni_module* mx_ML_Load(mldn_struct* c, url_stream* s, int mc, int eo, int* e) { return ML_Load(c, s, mc, eo, e); }
char* mx_ML_LoadTitle(mldn_struct* c, url_stream* s, int* e) { return ML_LoadTitle(c, s, e); }
void mx_ML_Free(mldn_struct* c, uni_module* m) { ML_Free(c, m); }

// The entries are matched to the members of modlib_module by position, so both lists must keep the
// same order. Swapping two of the same type, such as the linear and log period functions, would
// still compile and call the wrong one. The closing 0 and 1 are eight_bit_samples and
// mono_samples.
const modlib_module modlib_slots = {
    mx_UniSetRow,        mx_UniGetByte,       mx_UniGetWord,    mx_UniFindRow,    mx_UniSkipOpcode,
    mx_UniReset,         mx_UniWriteByte,     mx_UniWriteWord,  mx_UniNewline,    mx_UniDup,
    mx_UniInit,          mx_UniCleanup,       mx_UniEffect,     mx_UniPTEffect,   mx_UniVolEffect,
    mx_getlinearperiod,  mx_getlogperiod,     mx_getoldperiod,  mx_getfrequency,  mx_getAmigaPeriod,
    finetune,            mx_ML_InfoLoader,    mx_ML_Test,       mx_ML_Load,       mx_ML_LoadTitle,
    mx_ML_Free,          0,                   1,
};
}  // namespace

modlib_module* new_modlib(mldn_struct* c) {
    // The object is plain data, so raw memory filled by one assignment is enough and no
    // constructor has to run.
    auto* m = static_cast<modlib_module*>(safe_malloc(c, sizeof(modlib_module)));
    *m = modlib_slots;
    return m;
}

// Frees the table alone; finetune is only pointed to and stays.
void destroy_modlib(mldn_struct*, modlib_module* m) { std::free(m); }
