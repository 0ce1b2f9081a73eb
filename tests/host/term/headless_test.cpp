// Without a terminal on standard output the host shows nothing and never
// waits for a key.
#include <gtest/gtest.h>

#include <unistd.h>

#include "host/linux/term/terminal.h"

namespace vm::host {
namespace {

TEST(Headless, NothingWrittenNoKeyNoWait) {
    if (isatty(STDOUT_FILENO)) GTEST_SKIP() << "standard output is a terminal here";
    HostTerminal t;
    std::string error;
    ASSERT_TRUE(t.open(error)) << error;
    EXPECT_TRUE(t.headless());
    t.video_memory()[0] = 'X';
    t.flush();
    t.bell();
    EXPECT_EQ(t.wait_for_key(5000), KeyWait::ended);
    EXPECT_FALSE(t.key_waiting());
    EXPECT_EQ(t.read_key(), -1);
    EXPECT_EQ(t.bytes_written(), 0u);
    t.close();
    t.close();
}

} // namespace
} // namespace vm::host
