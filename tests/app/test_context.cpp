/*
 * Covers a context from creation to destruction, and the program's bare start. The first test
 * drives the global context list by hand: initialise, push two contexts, destroy the older one,
 * then close with one still linked. The fixture tests take a ready context c and look at its
 * module pointers and starting values. The last test runs the program itself and judges it by exit
 * status and both output streams.
 */
#include <gtest/gtest.h>

#include "app/context.h"
#include "archive/arclib.h"
#include "core/common.h"
#include "core/controls.h"
#include "app/melodune.h"
#include "core/utils.h"
#include "output/output.h"
#include "synth/playmidi.h"
#include "tests/support/test_context.h"

TEST(ContextList, InitPushAndClose) {
    // The list head is global, so a list left open earlier is closed first; the checks below need
    // the bare sentinel as head.
    if (mldn_struct_list != nullptr) mldn_base_close();
    mldn_base_init();
    ASSERT_EQ(mldn_struct_list, mldn_struct_list_root);
    EXPECT_EQ(mldn_struct_list->next, nullptr);
    EXPECT_EQ(mldn_struct_list->context, nullptr);

    mldn_struct* a = new_mldn_struct();
    ASSERT_NE(mldn_struct_list, mldn_struct_list_root);
    EXPECT_EQ(mldn_struct_list->context, a);
    EXPECT_EQ(mldn_struct_list->next, mldn_struct_list_root);

    mldn_struct* b = new_mldn_struct();
    EXPECT_EQ(mldn_struct_list->context, b);
    destroy_mldn_struct(a);  // unlinks from the middle
    EXPECT_EQ(mldn_struct_list->context, b);
    EXPECT_EQ(mldn_struct_list->next, mldn_struct_list_root);

    new_mldn_struct();
    mldn_base_close();  // destroys the remaining contexts, frees the sentinel
    EXPECT_EQ(mldn_struct_list, nullptr);
}

TEST_F(ContextTest, EveryModuleBuiltWithReservedZero) {
    EXPECT_EQ(c->reserved, 0);
    void* mods[] = {c->melodune_main, c->output, c->aq, c->controls, c->instrum, c->resample,
                    c->readmidi, c->playmidi, c->common, c->filter, c->mix, c->sffile,
                    c->freq, c->mod, c->mod2midi, c->m2m, c->miditrace, c->wrd,
                    c->recache, c->quantity, c->reverb, c->utils, c->modlib, c->arclib};
    for (void* m : mods) EXPECT_NE(m, nullptr);
    EXPECT_EQ(c->common->reserved, 0);
    EXPECT_EQ(c->controls->reserved, 0);
    EXPECT_EQ(c->playmidi->reserved, 0);
    EXPECT_EQ(c->melodune_main->reserved, 0);
    EXPECT_NE(c->utils->mblock, nullptr);
    EXPECT_NE(c->arclib->url, nullptr);
}

TEST_F(ContextTest, FreshCommonModuleDefaults) {
    common_module* m = c->common;
    EXPECT_EQ(m->open_noise_mode, 1);
    EXPECT_EQ(m->malloc_failed + m->large_malloc_failed + m->realloc_failed + m->strdup_failed, 0);
    ASSERT_NE(m->path_list, nullptr);
    EXPECT_STREQ(m->path_list->path, MELODUNE_DATA_DIR);
    EXPECT_EQ(m->path_list->next, nullptr);
    EXPECT_EQ(m->output_text_code, nullptr);
    EXPECT_STREQ(m->note_name[1], "C#");
    // Slots forward to the operations.
    void* p = m->safe_malloc(c, 16);
    EXPECT_NE(p, nullptr);
    // The block goes back through plain free, so safe_malloc must hand out ordinary heap memory.
    free(p);
}

TEST(Banner, NoArgumentsPrintsBannerAndExitsZero) {
    run_result r = run_melodune({}, {"HOME=/nonexistent-home"});
    EXPECT_EQ(r.status, 0);
    // Limiting rfind to position 0 makes this a prefix test: a match further in does not count.
    EXPECT_EQ(r.out.rfind("melodune version ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("Copyright"), std::string::npos);
    EXPECT_NE(r.out.find("License"), std::string::npos);
    // size() is unsigned: with fewer than two characters the subtraction below would wrap and
    // substr would throw.
    ASSERT_GE(r.out.size(), 2u);
    EXPECT_EQ(r.out.substr(r.out.size() - 2), "\n\n");  // ends with an empty line
    EXPECT_EQ(r.err, "");
}
