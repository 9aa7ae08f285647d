/*
 * Covers the small memory helpers: block pools, string tables, and chunked memory buffers with the
 * stream laid over them. Pools hand out segments from 8192-byte blocks and return these to a free
 * list shared through the context, so each pool test empties that list and counts what was in it.
 * String tables collect texts and turn into a single array, and buffers grow by chunks and are
 * read from a movable position.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/common.h"
#include "core/mblock.h"
#include "core/memb.h"
#include "core/strtab.h"
#include "core/url.h"
#include "core/utils.h"
#include "tests/support/test_context.h"

using PoolTest = ContextTest;

TEST_F(PoolTest, SegmentsFillBlocksAndNeverReuseOlderRoom) {
    mblock_list pool;
    init_mblock(c, &pool);
    char* z = static_cast<char*>(new_segment(c, &pool, 0));
    ASSERT_NE(pool.first, nullptr);
    // A segment of size 0 takes no room and points just behind the block's header.
    EXPECT_EQ(z, reinterpret_cast<char*>(pool.first + 1));
    EXPECT_EQ(pool.first->offset, 0u);
    reuse_mblock(c, &pool);

    new_segment(c, &pool, 5000);
    mblock_node* first = pool.first;
    // 8192 - 5000 leaves 3192 bytes, too few for another 5000, so a second block opens.
    new_segment(c, &pool, 5000);
    EXPECT_NE(pool.first, first);
    mblock_node* second = pool.first;
    new_segment(c, &pool, 3000);  // 5000 + 3000 fits the second block
    EXPECT_EQ(pool.first, second);
    // The second block has 8192 - 8000 = 192 bytes left. The first still has 3192, but blocks
    // behind the newest are not looked at again.
    new_segment(c, &pool, 200);  // opens a third block
    EXPECT_NE(pool.first, second);
    EXPECT_EQ(pool.allocated, 3 * 8192);
    reuse_mblock(c, &pool);
    EXPECT_EQ(pool.first, nullptr);
    EXPECT_EQ(pool.allocated, 0);
    // The block from the zero-size segment was recycled into this run, so three blocks exist in
    // total and not four.
    EXPECT_EQ(free_global_mblock(c), 3);
}

TEST_F(PoolTest, LargeBlocksAreFreedNotKept) {
    mblock_list pool;
    init_mblock(c, &pool);
    new_segment(c, &pool, 8192);  // exactly fills a standard block
    EXPECT_EQ(pool.first->block_size, 8192u);
    EXPECT_EQ(pool.first->offset, 8192u);
    // Sizes are rounded up to a multiple of 8, so 8193 becomes 8200 and gets a block of its own
    // size.
    new_segment(c, &pool, 8193);
    EXPECT_EQ(pool.first->block_size, 8200u);
    new_segment(c, &pool, 10);
    EXPECT_EQ(pool.allocated, 8192 + 8200 + 8192);
    reuse_mblock(c, &pool);
    // Three blocks were in use, but the one of 8200 bytes was freed at once and never reached the
    // shared list.
    EXPECT_EQ(free_global_mblock(c), 2);
    // Recycled blocks serve the next pool without a new allocation.
    new_segment(c, &pool, 16);
    reuse_mblock(c, &pool);
    mblock_node* kept = c->utils->mblock->free_list;
    new_segment(c, &pool, 16);
    EXPECT_EQ(pool.first, kept);
    reuse_mblock(c, &pool);
    uint64_t addr = reinterpret_cast<uintptr_t>(strdup_mblock(c, &pool, "x"));
    EXPECT_EQ(addr % 8, 0u);
    reuse_mblock(c, &pool);
}

TEST_F(PoolTest, StringArrayKeepsOrderAndEmptyStrings) {
    string_table st;
    init_string_table(c, &st);
    EXPECT_EQ(make_string_array(c, &st), nullptr);
    put_string_table(c, &st, "a", 1);
    // The length decides, not the terminator: 2 of the 3 characters are stored.
    put_string_table(c, &st, "bcX", 2);
    put_string_table(c, &st, "", 0);
    char** arr = make_string_array(c, &st);
    ASSERT_NE(arr, nullptr);
    EXPECT_STREQ(arr[0], "a");
    EXPECT_STREQ(arr[1], "bc");
    EXPECT_STREQ(arr[2], "");
    EXPECT_EQ(arr[3], nullptr);
    EXPECT_EQ(arr[1], arr[0] + 2);  // one block, texts back to back
    // "a" takes 2 bytes with its terminator and "bc" takes 3, so the empty string starts at 5.
    EXPECT_EQ(arr[2], arr[0] + 5);
    // Building the array also empties the table.
    EXPECT_EQ(st.nstring, 0u);
    EXPECT_EQ(st.head, nullptr);
    free(arr[0]);
    free(arr);
}

// 70000 is past the range of a 16-bit count, which would wrap to 4464; entry 65536 is the first
// that such an index could not reach.
TEST_F(PoolTest, StringTableHoldsSeventyThousandStrings) {
    string_table st;
    init_string_table(c, &st);
    for (int i = 0; i < 70000; i++) {
        std::string s = std::to_string(i);
        put_string_table(c, &st, s.c_str(), static_cast<int>(s.size()));
    }
    EXPECT_EQ(st.nstring, 70000u);
    char** arr = make_string_array(c, &st);
    ASSERT_NE(arr, nullptr);
    EXPECT_STREQ(arr[0], "0");
    EXPECT_STREQ(arr[65536], "65536");
    EXPECT_STREQ(arr[69999], "69999");
    EXPECT_EQ(arr[70000], nullptr);
    free(arr[0]);
    free(arr);
}

TEST_F(PoolTest, MemoryBufferChunksAndReads) {
    mem_buffer b;
    init_memb(c, &b);
    char tmp[1];
    EXPECT_EQ(read_memb(c, &b, tmp, 1), 0);
    push_memb(c, &b, "", 0);  // first push makes the first chunk
    ASSERT_NE(b.head, nullptr);
    push_memb(c, &b, "", 0);
    EXPECT_EQ(b.head, b.tail);

    std::string data(20000, '\0');
    // The pattern repeats after 256 bytes, and 8176 is no multiple of 256, so a misplaced chunk
    // would show.
    for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>(i * 7);
    push_memb(c, &b, data.data(), static_cast<long>(data.size()));
    EXPECT_EQ(b.total_size, 20000);
    ASSERT_NE(b.head->next, nullptr);
    ASSERT_NE(b.head->next->next, nullptr);
    EXPECT_EQ(b.head->size, 8176);
    EXPECT_EQ(b.head->next->size, 8176);
    // 20000 - 2 * 8176 = 3648 bytes are left for the third chunk.
    EXPECT_EQ(b.head->next->next->size, 3648);

    rewind_memb(c, &b);
    std::string out(10000, '\0');
    // This read crosses a chunk border: 8176 bytes from the first chunk and 1824 from the second.
    EXPECT_EQ(read_memb(c, &b, out.data(), 10000), 10000);
    EXPECT_EQ(out, data.substr(0, 10000));
    // A skip past the end stops there and reports the 10000 bytes that remained.
    EXPECT_EQ(skip_read_memb(c, &b, 20000), 10000);
    EXPECT_EQ(read_memb(c, &b, out.data(), 1), 0);
    delete_memb(c, &b);
}

TEST_F(PoolTest, MemoryBufferStreamSeeks) {
    // On the heap because the second stream frees the buffer when it closes.
    auto* b = static_cast<mem_buffer*>(malloc(sizeof(mem_buffer)));
    init_memb(c, b);
    // With 0 as the last argument the buffer outlives the stream and is filled further below.
    url_stream* empty = memb_open_stream(c, b, 0);
    EXPECT_EQ(empty->url_fgetc(c, empty), -1);
    empty->url_close(c, empty);

    std::string data(20000, 'x');
    data[19999] = 'z';
    data[5] = 'f';
    push_memb(c, b, data.data(), 20000);
    url_stream* s = memb_open_stream(c, b, 1);
    // url_seek returns the position before the move, here 0, and a target past the end is cut to
    // the size, 20000.
    EXPECT_EQ(s->url_seek(c, s, 30000, 0), 0);
    EXPECT_EQ(s->url_tell(c, s), 20000);
    // Whence 2 counts from the end, so -1 lands on byte 19999; reading it brings the position back
    // to 20000.
    EXPECT_EQ(s->url_seek(c, s, -1, 2), 20000);
    EXPECT_EQ(s->url_fgetc(c, s), 'z');
    EXPECT_EQ(s->url_seek(c, s, 5, 7), 20000);  // unknown whence goes to 0
    EXPECT_EQ(s->url_tell(c, s), 0);
    // Whence 1 counts from the current position: 0 + 5 reaches the 'f'.
    EXPECT_EQ(s->url_seek(c, s, 5, 1), 0);
    EXPECT_EQ(s->url_fgetc(c, s), 'f');
    s->url_close(c, s);  // autodelete frees the buffer too
}
