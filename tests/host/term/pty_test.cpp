// The terminal side on a real pseudo-terminal: a screen written whole
// through a terminal left non-blocking and full, the status flags put back
// after a child, what leaving writes, and a paint only once a wait lasts.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "host/linux/term/term_signals.h"
#include "host/linux/term/terminal.h"
#include "term_emulator.h"

namespace vm::host {
namespace {

using namespace std::chrono_literals;

class Pty : public ::testing::Test {
protected:
    int master = -1, slave = -1;
    std::mutex lock;
    std::string received;
    std::atomic<bool> stop{false}, paused{false};
    std::thread reader;

    void SetUp() override {
        setenv("TERM", "xterm-256color", 1);
        setenv("LC_ALL", "C.UTF-8", 1);
        unsetenv("NO_COLOR");
        winsize ws{};
        ws.ws_row = 25;
        ws.ws_col = 80;
        if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) GTEST_SKIP() << "no pseudo-terminal here";
        // Bytes arrive as written (no line feed made a carriage return too).
        termios modes{};
        tcgetattr(slave, &modes);
        modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        tcsetattr(slave, TCSANOW, &modes);
        // The terminal emulator's side, reading in small pieces unless paused.
        reader = std::thread([this] {
            char buf[256];
            while (!stop) {
                pollfd p{master, POLLIN, 0};
                if (paused || poll(&p, 1, 10) <= 0) {
                    if (paused) std::this_thread::sleep_for(5ms);
                    continue;
                }
                const ssize_t n = read(master, buf, sizeof buf);
                if (n <= 0) continue;
                const std::lock_guard<std::mutex> g(lock);
                received.append(buf, static_cast<std::size_t>(n));
            }
        });
    }
    void TearDown() override {
        stop = true;
        if (reader.joinable()) reader.join();
        if (master >= 0) ::close(master);
        if (slave >= 0) ::close(slave);
    }

    // What the terminal side has written since the last look, once it has
    // been quiet for a while.
    std::string drain(std::chrono::milliseconds quiet = 50ms) {
        std::size_t seen = static_cast<std::size_t>(-1);
        for (;;) {
            std::this_thread::sleep_for(quiet);
            const std::lock_guard<std::mutex> g(lock);
            if (received.size() == seen) {
                std::string out;
                out.swap(received);
                return out;
            }
            seen = received.size();
        }
    }

    static void fill(HostTerminal& t) {
        VideoMemory& v = t.video_memory();
        for (int i = 0; i < 2000; ++i) {
            v[static_cast<std::size_t>(i * 2)] = static_cast<std::uint8_t>('A' + i % 26);
            v[static_cast<std::size_t>(i * 2 + 1)] = static_cast<std::uint8_t>(0x10 + i % 7);
        }
    }

    // Every cell from `from` on as fill() left it.
    static bool shows_filled(test::Emulator& emu, int from = 0) {
        for (int i = from; i < 2000; ++i) {
            if (emu.at(i % 80, i / 80).glyph != static_cast<char32_t>('A' + i % 26)) return false;
        }
        return true;
    }
};

TEST_F(Pty, AFullNonBlockingTerminalStillGetsTheWholeScreen) {
    HostTerminal t(slave, slave);
    std::string error;
    ASSERT_TRUE(t.open(error)) << error;
    drain();
    // As a child may leave it: non-blocking, and nobody reading for a
    // while, so that the screen meets a full terminal.
    fcntl(slave, F_SETFL, fcntl(slave, F_GETFL) | O_NONBLOCK);
    paused = true;
    std::thread later([this] {
        std::this_thread::sleep_for(200ms);
        paused = false;
    });
    fill(t);
    t.flush();
    later.join();
    const std::string got = drain();
    test::Emulator emu;
    emu.run(got);
    EXPECT_TRUE(shows_filled(emu)) << got.size() << " bytes arrived";
    t.close();
}

TEST_F(Pty, StatusFlagsComeBackAfterAChildAndAtTheEnd) {
    const int before = fcntl(slave, F_GETFL);
    HostTerminal t(slave, slave);
    std::string error;
    ASSERT_TRUE(t.open(error)) << error;
    t.suspend();
    fcntl(slave, F_SETFL, before | O_NONBLOCK); // the child's doing
    t.resume();
    EXPECT_EQ(fcntl(slave, F_GETFL), before);
    fcntl(slave, F_SETFL, before | O_NONBLOCK);
    t.close_at_exit();
    EXPECT_EQ(fcntl(slave, F_GETFL), before);
}

TEST_F(Pty, LeavingWritesNoScreenAndGivesTheCursorShapeBack) {
    HostTerminal t(slave, slave);
    std::string error;
    ASSERT_TRUE(t.open(error)) << error;
    fill(t);
    t.set_cursor_lines(0x06, 0x07); // the underline the program's exit asks for
    t.flush();
    drain();
    // What the program's exit does to the screen before it leaves.
    for (int i = 0; i < 2000; ++i) t.video_memory()[static_cast<std::size_t>(i * 2)] = ' ';
    const std::uint64_t before = t.bytes_written();
    t.close_at_exit();
    const std::string left = drain();
    EXPECT_LE(left.size(), 300u);
    EXPECT_EQ(t.bytes_written() - before, left.size());
    EXPECT_NE(left.find("\x1b[0 q"), std::string::npos) << "the terminal's own cursor shape";
    EXPECT_NE(left.find("\x1b[?1049l"), std::string::npos) << "the main screen";
    EXPECT_NE(left.find("\x1b[?25h"), std::string::npos) << "the cursor shown";
    EXPECT_EQ(left.find("    "), std::string::npos) << "blanks: the cleared screen was painted";
}

TEST_F(Pty, APaintOnlyOnceAWaitLasts) {
    HostTerminal t(slave, slave);
    std::string error;
    ASSERT_TRUE(t.open(error)) << error;
    fill(t);
    t.flush();
    std::size_t total = drain().size();
    // A call that answers at once: nothing is painted for it.
    t.video_memory()[0] = 'x';
    t.flush_later();
    t.video_memory()[2] = 'y';
    t.flush();
    const std::string at_once = drain(100ms);
    total += at_once.size();
    test::Emulator emu;
    emu.run(at_once);
    EXPECT_EQ(emu.text.size(), 2u) << "the two changed cells, written once";
    // A call that keeps the program waiting: what the screen says shows
    // meanwhile, and the next flush has nothing left to write.
    t.video_memory()[4] = 'z';
    t.flush_later();
    const std::string meanwhile = drain(300ms);
    total += meanwhile.size();
    EXPECT_NE(meanwhile.find('z'), std::string::npos) << "not painted during the wait";
    t.flush();
    EXPECT_EQ(drain(), "");
    EXPECT_EQ(t.bytes_written(), total);

    // Resized after such a paint: the next flush paints the new size whole.
    t.video_memory()[6] = 'w';
    t.flush_later();
    drain(300ms);
    winsize ws{};
    ws.ws_row = 30;
    ws.ws_col = 100;
    ioctl(slave, TIOCSWINSZ, &ws);
    signal_flags.resized = 1; // as the handler of SIGWINCH would
    t.flush();
    test::Emulator wide(100, 30);
    wide.run(drain());
    EXPECT_TRUE(shows_filled(wide, 4)) << "not painted whole at the new size";
    t.close();
}

TEST_F(Pty, TheSizeFollowsTheTerminal) {
    HostTerminal t(slave, slave);
    std::string error;
    ASSERT_TRUE(t.open(error)) << error;
    int cols = 0, rows = 0;
    t.screen_size(cols, rows);
    EXPECT_EQ(cols, 80);
    EXPECT_EQ(rows, 25);
    winsize ws{};
    ws.ws_row = 24;
    ws.ws_col = 132;
    ioctl(slave, TIOCSWINSZ, &ws);
    signal_flags.resized = 1; // as the handler of SIGWINCH would
    t.screen_size(cols, rows);
    EXPECT_EQ(cols, 132);
    EXPECT_EQ(rows, 24);
    t.close();
}

} // namespace
} // namespace vm::host
