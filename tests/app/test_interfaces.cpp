/*
 * Checks which messages get through the selected interface and which interfaces are registered.
 * The verbosity test runs cmsg inside capture_stderr, which points descriptor 2 at a temporary
 * file for the length of one call and returns the text written there.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "app/interfaces.h"
#include "core/controls.h"
#include "tests/support/test_context.h"

using ControlsTest = ContextTest;

// Captures what the closed interface writes to standard error.
static std::string capture_stderr(const std::function<void()>& fn) {
    fflush(stderr);
    char path[] = "/tmp/ctlXXXXXX";
    int fd = mkstemp(path);
    int saved = dup(2);
    dup2(fd, 2);
    fn();
    // Flush before descriptor 2 is restored, or text still buffered would land on the real
    // standard error and be missing from the result.
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string s;
    char buf[256];
    ssize_t n;
    off_t off = 0;
    // After dup2, fd shares its file position with descriptor 2, which writing has moved to the
    // end. pread takes its own offset, so reading starts at 0 regardless.
    while ((n = pread(fd, buf, sizeof buf, off)) > 0) {
        s.append(buf, static_cast<size_t>(n));
        off += n;
    }
    close(fd);
    unlink(path);
    return s;
}

TEST_F(ControlsTest, VerbosityFilterAndOneLinePerMessage) {
    control_mode* ctl = c->controls->ctl;
    ASSERT_EQ(ctl, &dumb_control_mode);
    ASSERT_EQ(ctl->verbosity, 1);
    EXPECT_EQ(capture_stderr([&] { cmsg(c, msg_warning, level_verbose, "hidden %d", 1); }), "");
    EXPECT_EQ(capture_stderr([&] { cmsg(c, msg_info, level_normal, "shown %d", 2); }), "shown 2\n");
    ctl->verbosity = -5;
    EXPECT_EQ(capture_stderr([&] { cmsg(c, msg_error, level_debug, "err"); }), "err\n");
    EXPECT_EQ(capture_stderr([&] { cmsg(c, msg_fatal, level_debug, "fatal"); }), "fatal\n");
    EXPECT_EQ(capture_stderr([&] { cmsg(c, msg_text, level_essential, "text"); }), "");
    // ctl points at a global object, not at memory of this context, so the changed verbosity is
    // put back.
    ctl->verbosity = 1;
}

// A hidden message must not be formatted at all: a bad argument for the
// format would crash if it were.
TEST_F(ControlsTest, HiddenMessageIsNotFormatted) {
    EXPECT_FALSE(cmsg_wanted(c, msg_info, level_debug));
    EXPECT_TRUE(cmsg_wanted(c, msg_error, level_debug));
}

TEST_F(ControlsTest, InterfaceListAndLoaders) {
    EXPECT_EQ(c->controls->ctl_list[0], &dummy_control_mode);
    EXPECT_EQ(c->controls->ctl_list[1], &dumb_control_mode);
    EXPECT_EQ(c->controls->ctl_list[2], nullptr);
    EXPECT_EQ(interface_d_loader()->id_character, 'd');
    EXPECT_EQ(interface_D_loader()->id_character, 'D');
}
