#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/url.h"
#include "tests/core/url_test_support.h"
#include "tests/support/test_context.h"

using namespace url_test;
using UrlMemTest = ContextTest;

TEST_F(UrlMemTest, MemoryStream) {
    char data[] = "0123456789";
    url_stream* u = url_mem_open(c, data, 10, 0);
    char buf[32];
    EXPECT_EQ(url_read(c, u, buf, 20), 10);
    EXPECT_EQ(url_fgetc(c, u), -1);
    EXPECT_EQ(url_seek(c, u, -3, SEEK_END), 10);
    EXPECT_EQ(url_tell(c, u), 7);
    EXPECT_EQ(url_fgetc(c, u), '7');
    url_seek(c, u, 50, SEEK_SET);
    EXPECT_EQ(url_tell(c, u), 10);
    url_seek(c, u, -50, SEEK_CUR);
    EXPECT_EQ(url_tell(c, u), 0);
    url_close(c, u);
    EXPECT_STREQ(data, "0123456789");  // not ours to free

    char* owned = static_cast<char*>(std::malloc(4));
    std::memcpy(owned, "a\nbc", 4);
    u = url_mem_open(c, owned, 4, 1);
    EXPECT_STREQ(url_gets(c, u, buf, sizeof buf), "a\n");
    EXPECT_STREQ(url_gets(c, u, buf, sizeof buf), "bc");
    EXPECT_EQ(url_gets(c, u, buf, sizeof buf), nullptr);
    url_close(c, u);  // frees owned (the sanitizer build checks)
}

// The recording lets a stream that cannot seek be read again.
TEST_F(UrlMemTest, CacheOverPipeSeeksBack) {
    register_kinds(c);
    url_stream* pipe = url_open(c, "seq 1 1000 |");
    ASSERT_NE(pipe, nullptr);
    url_stream* u = url_cache_open(c, pipe, 1);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->type, url_type_cache);
    char first[100], again[100], more[50];
    ASSERT_EQ(url_nread(c, u, first, 100), 100);
    url_rewind(c, u);
    ASSERT_EQ(url_nread(c, u, again, 100), 100);
    EXPECT_EQ(std::memcmp(first, again, 100), 0);
    ASSERT_EQ(url_nread(c, u, more, 50), 50);
    EXPECT_EQ(url_tell(c, u), 150);
    EXPECT_EQ(url_seek(c, u, 95, SEEK_SET), 150);
    char mix[10];
    ASSERT_EQ(url_nread(c, u, mix, 10), 10);
    EXPECT_EQ(std::memcmp(mix, first + 95, 5), 0);
    EXPECT_EQ(std::memcmp(mix + 5, more, 5), 0);
    std::string all = pattern(0);
    url_rewind(c, u);
    all = read_all(c, u);
    std::string want;
    for (int i = 1; i <= 1000; i++) want += std::to_string(i) + "\n";
    EXPECT_EQ(all, want);
    // From the end.
    url_seek(c, u, -10, SEEK_END);
    EXPECT_EQ(url_tell(c, u), static_cast<long>(want.size()) - 10);
    EXPECT_EQ(read_all(c, u), want.substr(want.size() - 10));
    url_close(c, u);  // closes the pipe too
}

// Seeking forward past the recording, and to the end, reads exactly the
// bytes passed over (in blocks) and records them, as reading them would.
TEST_F(UrlMemTest, CacheSeeksForwardAndToTheEndRecordingWhatItPasses) {
    const std::string data = pattern(50000);
    url_stream* fake = open_fake(c, data);
    url_stream* u = url_cache_open(c, fake, 1);
    ASSERT_NE(u, nullptr);
    auto fetched = [&] { return reinterpret_cast<fake_stream*>(fake)->pos; };
    char b[4];
    EXPECT_EQ(url_seek(c, u, 20000, SEEK_SET), 0);
    EXPECT_EQ(url_tell(c, u), 20000);
    EXPECT_EQ(fetched(), 20000u);
    ASSERT_EQ(url_nread(c, u, b, 4), 4);
    EXPECT_EQ(std::string(b, 4), data.substr(20000, 4));
    // Back into the recording, then forward past its end.
    url_seek(c, u, 100, SEEK_SET);
    ASSERT_EQ(url_nread(c, u, b, 4), 4);
    EXPECT_EQ(std::string(b, 4), data.substr(100, 4));
    EXPECT_EQ(url_seek(c, u, 30000, SEEK_CUR), 104);
    EXPECT_EQ(url_tell(c, u), 30104);
    EXPECT_EQ(fetched(), 30104u);
    // To the end: the old position is given, the rest is recorded.
    EXPECT_EQ(url_seek(c, u, -5, SEEK_END), 30104);
    EXPECT_EQ(url_tell(c, u), 49995);
    EXPECT_EQ(read_all(c, u), data.substr(49995));
    url_rewind(c, u);
    EXPECT_EQ(read_all(c, u), data);
    // A target past the end stops there.
    url_seek(c, u, 60000, SEEK_SET);
    EXPECT_EQ(url_tell(c, u), 50000);
    url_close(c, u);
}

TEST_F(UrlMemTest, CacheDisableAndDetach) {
    std::string data = pattern(500);
    url_stream* u = url_cache_open(c, open_fake(c, data), 1);
    char buf[600];
    ASSERT_EQ(url_nread(c, u, buf, 100), 100);
    url_rewind(c, u);
    url_cache_disable(c, u);
    EXPECT_EQ(u->url_seek, nullptr);
    ASSERT_EQ(url_nread(c, u, buf, 40), 40);
    EXPECT_EQ(url_seek(c, u, 0, SEEK_SET), -1);
    EXPECT_EQ(errno, EPERM);
    // The rest comes from the recording, then from the stream itself.
    EXPECT_EQ(read_all(c, u), data.substr(40));
    url_close(c, u);

    u = url_cache_open(c, open_fake(c, data), 1);
    ASSERT_EQ(url_nread(c, u, buf, 30), 30);
    url_cache_detach(c, u);
    url_rewind(c, u);
    EXPECT_EQ(url_nread(c, u, buf, 600), 30);
    EXPECT_EQ(url_read(c, u, buf, 10), 0);
    EXPECT_EQ(url_fgetc(c, u), -1);
    url_close(c, u);
    url_cache_detach(c, nullptr);  // left alone
}

// A limited recording ends the data where it is full, for reads, bytes,
// skips and seeks alike; what it holds reads back, and lifting the limit
// goes on from where the recording stopped.
TEST_F(UrlMemTest, CacheRecordingLimit) {
    std::string data = pattern(1000);
    auto* fake = open_fake(c, data);
    url_stream* u = url_cache_open(c, fake, 1);
    url_cache_limit(c, u, 300);
    char buf[1000];
    EXPECT_EQ(url_nread(c, u, buf, 200), 200);
    EXPECT_EQ(url_nread(c, u, buf, 200), 100);
    EXPECT_EQ(url_fgetc(c, u), -1);
    EXPECT_EQ(reinterpret_cast<fake_stream*>(fake)->pos, 300u);
    url_seek(c, u, 0, SEEK_END);
    EXPECT_EQ(url_tell(c, u), 300);
    url_seek(c, u, 10, SEEK_SET);
    EXPECT_EQ(url_seek(c, u, 5000, SEEK_CUR), 10);
    EXPECT_EQ(url_tell(c, u), 300);
    url_rewind(c, u);
    EXPECT_EQ(read_all(c, u), data.substr(0, 300));
    url_cache_limit(c, u, -1);
    EXPECT_EQ(read_all(c, u), data.substr(300));
    url_rewind(c, u);
    EXPECT_EQ(read_all(c, u), data);
    url_close(c, u);
    url_cache_limit(c, nullptr, 10);  // left alone
}

TEST_F(UrlMemTest, CacheReopenedInPlace) {
    std::string data = pattern(300);
    url_stream* u = url_cache_open(c, open_fake(c, data), 1);
    char buf[300];
    ASSERT_EQ(url_nread(c, u, buf, 100), 100);
    url_cache_disable(c, u);
    url_stream* again = url_cache_open(c, u, 1);
    EXPECT_EQ(again, u);
    EXPECT_NE(u->url_seek, nullptr);
    EXPECT_EQ(url_tell(c, u), 0);
    ASSERT_EQ(url_nread(c, u, buf, 20), 20);
    EXPECT_EQ(std::string(buf, 20), data.substr(100, 20));
    url_rewind(c, u);
    ASSERT_EQ(url_nread(c, u, buf, 20), 20);
    EXPECT_EQ(std::string(buf, 20), data.substr(100, 20));
    url_close(c, u);
}

TEST_F(UrlMemTest, BufferedStreamSeeksWithinRing) {
    std::string data = pattern(20000);
    url_stream* u = url_buff_open(c, open_fake(c, data), 1);
    EXPECT_EQ(u->type, url_type_buff);
    EXPECT_EQ(read_all(c, u), data);
    EXPECT_EQ(url_tell(c, u), 20000);
    EXPECT_EQ(url_seek(c, u, -5000, SEEK_CUR), 20000);
    char buf[16];
    ASSERT_EQ(url_read(c, u, buf, 10), 10);
    EXPECT_EQ(std::string(buf, 10), data.substr(15000, 10));
    url_seek(c, u, 0, SEEK_END);
    EXPECT_EQ(url_seek(c, u, -16383, SEEK_CUR), -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(url_read(c, u, buf, 10), 0);
    url_close(c, u);

    // Lines across the ring's end, and a forward seek past the data.
    std::string lines;
    for (int i = 0; i < 3000; i++) lines += "line " + std::to_string(i) + "\n";
    u = url_buff_open(c, open_fake(c, lines), 1);
    char line[64];
    std::string back;
    while (url_gets(c, u, line, sizeof line) != nullptr) back += line;
    EXPECT_EQ(back, lines);
    EXPECT_EQ(url_seek(c, u, 0, SEEK_SET), -1);  // further back than the ring holds
    url_close(c, u);

    u = url_buff_open(c, open_fake(c, data), 1);
    EXPECT_EQ(url_seek(c, u, 12345, SEEK_SET), 0);
    EXPECT_EQ(url_fgetc(c, u), static_cast<unsigned char>(data[12345]));
    EXPECT_EQ(url_seek(c, u, 100000, SEEK_CUR), 12346);
    EXPECT_EQ(url_fgetc(c, u), -1);
    url_close(c, u);
}
