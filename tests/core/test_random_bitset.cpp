/*
 * Checks the random number generator against published outputs, and a bit set against words and
 * bits worked out by hand. The generator keeps one state shared by its calls, so a test seeds it
 * before comparing, and single draws and bulk fills then move along the same sequence. The bit set
 * test works on one 40-bit set, with steps that build on the bits left by earlier ones.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>
#include <algorithm>

#include "core/bitset.h"
#include "core/random.h"
#include "tests/support/test_context.h"

// The outputs published with the reference code of the generator.
TEST(MersenneTwister, ReferenceOutputs) {
    init_genrand(5489U);
    EXPECT_EQ(genrand_int32(), 3499211612U);
    EXPECT_EQ(genrand_int32(), 581869302U);
    EXPECT_EQ(genrand_int32(), 3890346734U);

    const uint32_t key[4] = {0x123, 0x234, 0x345, 0x456};
    init_by_array(key, 4);
    const uint32_t expected[] = {1067595299U, 955945823U, 477289528U, 4107218783U, 4228976476U};
    for (uint32_t e : expected) EXPECT_EQ(genrand_int32(), e);
    // Five outputs are drawn already, so these 994 bring the count to 999.
    for (int i = 5; i < 999; i++) genrand_int32();
    EXPECT_EQ(genrand_int32(), 3460025646U);  // output number 1000

    init_by_array(key, 4);
    EXPECT_EQ(genrand_int32(), 1067595299U);  // same keys, same sequence
    init_by_array(key, 4);
    for (int i = 0; i < 1000; i++) genrand_int32();
    EXPECT_NEAR(genrand_real2(), 0.76275443, 1e-8);  // first real output of the reference run
}

// Filling in bulk continues the same sequence, across the 624-word state
// blocks, mixed freely with single draws.
TEST(MersenneTwister, FillContinuesTheSequence) {
    const uint32_t key[4] = {0x123, 0x234, 0x345, 0x456};
    init_by_array(key, 4);
    std::vector<uint32_t> one(4000);
    for (uint32_t& x : one) x = genrand_int32();
    init_by_array(key, 4);
    std::vector<uint32_t> bulk;
    // With the single draw after each part, the draws number 3008. The first block boundary falls
    // inside the 623 part, which runs from output 4 to 626.
    for (int n : {1, 0, 623, 1, 1000, 7, 1248, 120}) {
        std::vector<uint32_t> part(static_cast<size_t>(n));
        genrand_fill(part.data(), n);
        bulk.insert(bulk.end(), part.begin(), part.end());
        bulk.push_back(genrand_int32());
    }
    ASSERT_LE(bulk.size(), one.size());
    EXPECT_TRUE(std::equal(bulk.begin(), bulk.end(), one.begin()));
    init_genrand(5489U);
    uint32_t first;
    genrand_fill(&first, 1);
    EXPECT_EQ(first, 3499211612U);
}

using BitsetTest = ContextTest;

TEST_F(BitsetTest, BitOrderAndEdges) {
    bitset bs;
    init_bitset(c, &bs, 40);
    EXPECT_EQ(has_bitset(c, &bs), 0);
    set_bitset1(c, &bs, 0, 1);
    EXPECT_EQ(get_bitset1(c, &bs, 0), 1);
    EXPECT_EQ(bs.bits[0], 0x80000000U);
    set_bitset1(c, &bs, 40, 1);  // outside: ignored
    EXPECT_EQ(get_bitset1(c, &bs, 40), 0);
    EXPECT_EQ(get_bitset1(c, &bs, -1), 0);

    const uint32_t ones[4] = {~0U, ~0U, ~0U, ~0U};
    // From bit 30 there is room for 10 bits: two end the first word and eight start the second.
    set_bitset(c, &bs, ones, 30, 100);  // cut at 40
    for (int i = 30; i < 40; i++) EXPECT_EQ(get_bitset1(c, &bs, i), 1) << i;
    EXPECT_EQ(get_bitset1(c, &bs, 29), 0);
    clear_bitset(c, &bs, 35, 100);
    for (int i = 35; i < 40; i++) EXPECT_EQ(get_bitset1(c, &bs, i), 0) << i;
    EXPECT_EQ(get_bitset1(c, &bs, 34), 1);

    uint32_t out[2] = {0xdeadbeef, 0xdeadbeef};
    // 34 bits from bit 30 reach to 63, past the set's end, and the old contents of out must be
    // replaced by zeros there.
    get_bitset(c, &bs, out, 30, 34);
    EXPECT_EQ(out[0], 0xF8000000U);  // bits 30..34 set, first bit at the top
    EXPECT_EQ(out[1], 0U);
    clear_bitset(c, &bs, 0, 0);  // count 0: nothing
    EXPECT_EQ(get_bitset1(c, &bs, 0), 1);

    // Text still buffered would otherwise land in the temporary file once descriptor 1 points
    // there.
    fflush(stdout);
    char path[] = "/tmp/bitsetXXXXXX";
    int fd = mkstemp(path);
    int saved = dup(1);
    dup2(fd, 1);
    print_bitset(c, &bs);
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    char buf[64] = {};
    // The offset is given because printing has moved the position that fd shares with descriptor
    // 1.
    EXPECT_EQ(pread(fd, buf, sizeof buf, 0), 40);
    close(fd);
    unlink(path);
    EXPECT_EQ(std::string(buf), "1000000000000000000000000000001111100000");
    free(bs.bits);
}
