// Opening "archive#member" names: what the member stream found when it gave
// no stream, and how the file services act on it: a member whose method has
// no decoder is named with its method, and a member of an archive that was
// found is never looked for in the search path.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "archive/arclib.h"
#include "core/common.h"
#include "core/fileio.h"
#include "core/url.h"
#include "tests/archive/archive_test_support.h"
#include "tests/core/url_test_support.h"
#include "tests/input/message_capture.h"
#include "tests/support/lzh_support.h"
#include "tests/support/test_context.h"

using namespace lzh_support;

namespace {

std::string lzh_member(const std::string& method, const std::string& name, const std::string& data) {
    return lzh_header(1, method, name, data, data.size(), crc16(data));
}

class MemberOpenTest : public ContextTest {
protected:
    url_test::TempDir t;
    void SetUp() override {
        ContextTest::SetUp();
        url_test::register_kinds(c);
        t.file("a.lzh", lzh_member("-lh0-", "plain.mid", "plain data") + lzh_member("-lh7-", "new.mid", "xxxx") +
                            std::string(1, '\0'));
        t.file("z.zip", arc_test::zip_local(1, "shrunk.mid", "yyyy"));
    }
    int state() const { return c->arclib->arc->member_state; }
    std::string method() const {
        const char* m = c->arclib->arc->member_method;
        return m != nullptr ? m : "<none>";
    }
};

TEST_F(MemberOpenTest, WhatTheMemberStreamFound) {
    struct row {
        std::string name;
        int state;
        const char* method;
    } rows[] = {
        {t.path + "/a.lzh#PLAIN.MID", member_opened, "<none>"},
        {t.path + "/a.lzh#none.mid", member_missing, "<none>"},
        {t.path + "/a.lzh#new.mid", member_unsupported, "-lh7-"},
        {t.path + "/z.zip#shrunk.mid", member_unsupported, "zip method 1 (shrink)"},
        {t.path + "/gone.lzh#plain.mid", member_no_archive, "<none>"},
        {t.path + "/song#1.mid", member_no_archive, "<none>"},
        {t.path + "/a.lzh", member_no_archive, "<none>"},
    };
    message_capture mc(c);
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        url_stream* u = url_arc_open(c, r.name.c_str());
        EXPECT_EQ(u != nullptr, r.state == member_opened);
        if (u != nullptr) {
            EXPECT_EQ(url_test::read_all(c, u), "plain data");
            url_close(c, u);
        }
        EXPECT_EQ(state(), r.state);
        EXPECT_EQ(method(), r.method);
    }
}

TEST_F(MemberOpenTest, RefusedMembersAreFinal) {
    // The search path holds an archive of the same name whose members all
    // open: it is not the archive that was named.
    const std::string other = t.sub("other");
    t.file("other/a.lzh", lzh_member("-lh0-", "new.mid", "other data") + lzh_member("-lh0-", "none.mid", "x") +
                              std::string(1, '\0'));
    add_to_pathlist(c, other.c_str());
    ASSERT_EQ(chdir(t.path.c_str()), 0);

    message_capture mc(c);
    errno = 0;
    EXPECT_EQ(open_file(c, "a.lzh#new.mid", 1, 1), nullptr);
    EXPECT_EQ(errno, ENOTSUP);
    EXPECT_EQ(mc.count("a.lzh#new.mid: compression method -lh7- is not supported"), 1);
    EXPECT_FALSE(mc.contains("other"));
    EXPECT_FALSE(mc.contains("Can't open"));

    mc.clear();
    EXPECT_EQ(open_file(c, "a.lzh#none.mid", 1, 2), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(mc.contains("other"));

    // Quiet opens say nothing; an archive that is not here is still looked
    // for in the search path.
    mc.clear();
    EXPECT_EQ(open_file(c, "a.lzh#new.mid", 1, 0), nullptr);
    EXPECT_FALSE(mc.contains("not supported"));
    t.file("other/b.lzh", lzh_member("-lh0-", "b.mid", "found there") + std::string(1, '\0'));
    tf_handle* tf = open_file(c, "b.lzh#b.mid", 1, 1);
    ASSERT_NE(tf, nullptr);
    EXPECT_EQ(url_test::read_all(c, tf->url), "found there");
    close_file(c, tf);
    ASSERT_EQ(chdir("/"), 0);
}

}  // namespace
