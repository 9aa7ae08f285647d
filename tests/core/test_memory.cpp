/*
 * Exercises the allocation wrappers at their edges: zero sizes, the size cap and failure. Blocks
 * they return are released with plain free. The fatal paths end the process with status 10, so
 * those tests run in a forked child and compare its exit status and error output.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/common.h"
#include "tests/support/test_context.h"

using MemoryTest = ContextTest;

TEST_F(MemoryTest, ZeroSizesGiveUsableBlocks) {
    char* a = static_cast<char*>(safe_malloc(c, 0));
    char* b = static_cast<char*>(safe_large_malloc(c, 0));
    a[0] = b[0] = 1;
    // A realloc to size 0 still returns a block that can be written, not null.
    a = static_cast<char*>(safe_realloc(c, a, 0));
    a[0] = 2;
    free(a);
    free(b);
    char* s = safe_strdup(c, nullptr);
    EXPECT_STREQ(s, "");
    free(s);
    // The two slots are never filled in, so a count of 0 must keep them from being read.
    void** list = static_cast<void**>(safe_malloc(c, 2 * sizeof(void*)));
    free_ptr_list(c, list, 0);  // frees only the array
}

// 8 * 1024 * 1024 is 8388608, the largest size safe_malloc takes; the large variant accepts one
// byte more.
TEST_F(MemoryTest, CapAllowsExactlyEightMiB) {
    void* p = safe_malloc(c, 8388608);
    ASSERT_NE(p, nullptr);
    free(p);
    p = safe_large_malloc(c, 8388609);
    ASSERT_NE(p, nullptr);
    free(p);
}

// Runs fn in a child whose stderr is captured; returns (status, stderr).
template <class F>
static std::pair<int, std::string> in_child(F fn) {
    int pipefd[2];
    EXPECT_EQ(pipe(pipefd), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(pipefd[0]);
        dup2(pipefd[1], 2);
        fn();
        // Reached if fn returns, so status 0 means that the expected exit did not happen. _exit
        // skips the exit handlers inherited from the test program.
        _exit(0);
    }
    // The parent must drop its own write end, or the read loop would never see the end of the
    // pipe.
    close(pipefd[1]);
    std::string err;
    char buf[512];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0) err.append(buf, static_cast<size_t>(n));
    close(pipefd[0]);
    int st = 0;
    // Waiting comes after the pipe is drained, since a child blocked on a full pipe would never
    // exit.
    waitpid(pid, &st, 0);
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, err};
}

TEST_F(MemoryTest, OverCapIsFatalWithStatusTen) {
    struct Case {
        const char* what;
        int which;
    } cases[] = {{"malloc", 0}, {"realloc", 1}};
    for (const Case& k : cases) {
        auto [status, err] = in_child([&] {
            if (k.which == 0)
                safe_malloc(c, 8388609);
            else
                safe_realloc(c, nullptr, 8388609);
        });
        EXPECT_EQ(status, 10) << k.what;
        EXPECT_EQ(err, "Strange, I feel like allocating 8388609 bytes. This must be a bug.\n") << k.what;
    }
}

TEST_F(MemoryTest, FailedAllocatorLatchesAndExitsSilently) {
    auto [status, err] = in_child([&] {
        // The latch is set by hand; a request for 10 bytes lies far below the cap, so the flag
        // alone causes the exit.
        c->common->realloc_failed = 1;
        safe_realloc(c, nullptr, 10);
    });
    EXPECT_EQ(status, 10);
    EXPECT_EQ(err, "");
}

TEST_F(MemoryTest, OperatorNewFailureEndsWithStatusTen) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's operator new never calls the new handler";
#endif
    auto [status, err] = in_child([&] {
        size_t huge = static_cast<size_t>(1) << 62;
        // 2 to the power 62 bytes cannot be mapped. The volatile pointer and the write keep the
        // compiler from dropping the allocation.
        char* volatile p = new char[huge];
        p[0] = 0;
    });
    EXPECT_EQ(status, 10);
    EXPECT_NE(err.find("Sorry. Couldn't alloc memory."), std::string::npos);
}
