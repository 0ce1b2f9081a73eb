// The Windows host's pieces, run under Wine: key events as DOS codes, the
// companion's command line, where the screen goes in a console, the
// worker-thread guard, and the files the program writes.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <memory>
#include <thread>

#include "host/windows/win_app.h"
#include "host/windows/win_files.h"
#include "host/windows/win_guard.h"
#include "host/windows/win_keys.h"
#include "host/windows/win_launch.h"
#include "host/windows/win_layout.h"
#include "host/windows/win_text.h"

namespace vm::win {
namespace {

// Starts from an empty buffer, so the result is just what this one event adds. The bytes are
// widened to int to compare directly with the expected lists of the table below.
std::vector<int> dos(const KeyEvent& e) {
    std::vector<std::uint8_t> out;
    append_dos_key(e, out);
    return {out.begin(), out.end()};
}

// An extended key is expected as two bytes, 0 and then a code, and a character as one byte.
// Modifiers change the code: F1 gives 59 and with Shift 84, F2 gives 60 and with Ctrl 95, F10
// gives 68 and with Alt 113.
TEST(WinKeys, EventsGiveTheDesignsCodes) {
    struct Case {
        const char* what;
        // The initialisers below run: key down, repeat count, virtual key, scan code, UTF-16
        // character, modifier state. A repeat count of 2 must give the key's bytes twice.
        KeyEvent e;
        std::vector<int> bytes;
    };
    const unsigned shift = SHIFT_PRESSED, ctrl = LEFT_CTRL_PRESSED, alt = LEFT_ALT_PRESSED;
    // An empty list means that the event must add nothing, as for Shift alone or an ordinary key
    // going up. AltGr arrives as Ctrl with the right Alt, yet must give its character and not an
    // Alt code.
    const Case cases[] = {
        {"a", {true, 1, 'A', 30, u'a', 0}, {'a'}},
        {"F1", {true, 1, VK_F1, 59, 0, 0}, {0, 59}},
        {"F3", {true, 1, VK_F3, 61, 0, 0}, {0, 61}},
        {"Shift+F1", {true, 1, VK_F1, 59, 0, shift}, {0, 84}},
        {"Ctrl+F2", {true, 1, VK_F2, 60, 0, ctrl}, {0, 95}},
        {"Alt+F10", {true, 1, VK_F10, 68, 0, alt}, {0, 113}},
        {"F12", {true, 1, VK_F12, 88, 0, 0}, {0, 134}},
        {"Up", {true, 1, VK_UP, 72, 0, ENHANCED_KEY}, {0, 72}},
        {"Down twice (repeat)", {true, 2, VK_DOWN, 80, 0, 0}, {0, 80, 0, 80}},
        {"Ctrl+Home", {true, 1, VK_HOME, 71, 0, ctrl}, {0, 119}},
        {"Ctrl+End", {true, 1, VK_END, 79, 0, ctrl}, {0, 117}},
        {"Left, Right", {true, 1, VK_LEFT, 75, 0, 0}, {0, 75}},
        {"Del", {true, 1, VK_DELETE, 83, 0, 0}, {0, 83}},
        {"Shift+Tab", {true, 1, VK_TAB, 15, u'\t', shift}, {0, 15}},
        {"Alt+A", {true, 1, 'A', 30, u'a', alt}, {0, 30}},
        {"Alt+1", {true, 1, '1', 2, u'1', alt}, {0, 120}},
        {"AltGr+Q is @", {true, 1, 'Q', 16, u'@', ctrl | RIGHT_ALT_PRESSED}, {'@'}},
        {"Enter", {true, 1, VK_RETURN, 28, u'\r', 0}, {13}},
        {"Esc", {true, 1, VK_ESCAPE, 1, 27, 0}, {27}},
        {"Esc without its character (Wine)", {true, 1, VK_ESCAPE, 1, 0, 0}, {27}},
        {"Ctrl+Z", {true, 1, 'Z', 44, 26, ctrl}, {26}},
        {"é in code page 437", {true, 1, 0xDE, 0, u'é', 0}, {0x82}},
        {"▒ typed as a character", {true, 1, 0, 0, u'▒', 0}, {0xB1}},
        {"a character without a CP437 form", {true, 1, 0, 0, u'€', 0}, {}},
        {"Shift alone", {true, 1, VK_SHIFT, 42, 0, shift}, {}},
        {"a key going up", {false, 1, 'A', 30, u'a', 0}, {}},
        {"Alt and the keypad: the character as Alt goes up", {false, 1, VK_MENU, 56, u'ü', 0}, {0x81}},
    };
    // The name of the case is printed on a failure, and EXPECT lets the remaining cases run.
    for (const Case& c : cases) EXPECT_EQ(dos(c.e), c.bytes) << c.what;
}

// A round trip: the line is built by command_line and taken apart by the system's own parser. The
// arguments are the hard ones: empty, with a quote inside, and with backslashes before a quote or
// at the end.
TEST(WinLaunch, ArgumentsReadBackAsGiven) {
    // Each argument as CommandLineToArgvW (the C runtime's rules) reads it.
    const std::vector<std::string> args = {"plain", "two words", "", "quote\"inside", "trail\\", "dir\\\\",
                                           "back\\\"slash", "tab\there", "C:\\Program Files\\x\\", "ü ☺"};
    const std::string line = command_line("C:\\Tools\\ncdu.exe", args);
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(wide(line).c_str(), &argc);
    ASSERT_NE(argv, nullptr);
    // The program's name is argv[0], hence the one more. This has to be an ASSERT, because the
    // loop below indexes argv by the size of args.
    ASSERT_EQ(argc, static_cast<int>(args.size()) + 1) << line;
    EXPECT_EQ(narrow(argv[0]), "C:\\Tools\\ncdu.exe");
    for (std::size_t i = 0; i < args.size(); ++i) EXPECT_EQ(narrow(argv[i + 1]), args[i]) << line;
    LocalFree(argv);
    EXPECT_EQ(quote_argument("x"), "x");
    EXPECT_EQ(quote_argument("a b"), "\"a b\"");
    // Backslashes inside the argument stay as they are, but the last one is doubled: a single one
    // before the closing quote would escape it, and the argument would run on into the next.
    EXPECT_EQ(quote_argument("a\\b c\\"), "\"a\\b c\\\\\"");
}

// The smallest console that fits is 80 x 24, one row less than the 25 rows of the screen.
TEST(WinLayout, RowsAndTheNotice) {
    EXPECT_TRUE(screen_fits(80, 25));
    EXPECT_TRUE(screen_fits(80, 24));
    EXPECT_TRUE(screen_fits(132, 50));
    EXPECT_FALSE(screen_fits(79, 25));
    EXPECT_FALSE(screen_fits(80, 23));
    // 25 rows and more: row for row; 24: without the 24th, the status line last.
    for (int y = 0; y < 25; ++y) EXPECT_EQ(console_row(y, 25), y);
    EXPECT_EQ(console_row(22, 24), 22);
    // -1 says that this screen row has no place in the console. Row 24 then moves up into console
    // row 23, the last of the 24.
    EXPECT_EQ(console_row(23, 24), -1);
    EXPECT_EQ(console_row(24, 24), 23);
    const auto lines = notice_lines(40, 10);
    ASSERT_FALSE(lines.empty());
    // One column less than the console's 40, so that no line fills its row to the end.
    for (const auto& l : lines) EXPECT_LE(l.size(), 39u);
    // The lines are joined with blanks, so that a size broken over two lines would still be found.
    std::string all;
    for (const auto& l : lines) all += l + " ";
    EXPECT_NE(all.find("80 x 24"), std::string::npos);
    EXPECT_NE(all.find("40 x 10"), std::string::npos);
    // The notice must also be cut to the height: two rows allow two lines.
    EXPECT_EQ(notice_lines(30, 2).size(), 2u);
}

TEST(WinText, Utf8AndUtf16BothWays) {
    // The last character lies beyond U+FFFF: four bytes in UTF-8 and two UTF-16 units, so the
    // round trip covers surrogate pairs too.
    const std::string s = "C:\\Für alle\\☺ \xF0\x9F\x98\x80";
    EXPECT_EQ(narrow(wide(s)), s);
    EXPECT_EQ(wide("\xFF"), std::wstring(1, L'\xFFFD')); // broken UTF-8
    EXPECT_EQ(narrow(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xEF\xBF\xBD"); // a lone half
    EXPECT_EQ(errno_of(ERROR_ACCESS_DENIED), EACCES);
    EXPECT_EQ(errno_of(ERROR_DISK_FULL), ENOSPC);
    EXPECT_FALSE(error_text(ERROR_FILE_NOT_FOUND).empty());
}

// The codes follow the shell's custom of 128 plus the signal's number: 130 is 128 + 2 (SIGINT),
// 131 is SIGQUIT, 129 SIGHUP and 143 SIGTERM.
TEST(WinApp, ConsoleEventsEndAsSignalsDo) {
    EXPECT_EQ(exit_code_of_event(CTRL_C_EVENT), 130);
    EXPECT_EQ(exit_code_of_event(CTRL_BREAK_EVENT), 131);
    EXPECT_EQ(exit_code_of_event(CTRL_CLOSE_EVENT), 129);
    EXPECT_EQ(exit_code_of_event(CTRL_SHUTDOWN_EVENT), 143);
}

TEST(WinGuard, ADriveThatHangsHoldsOneThreadAndAnswersLate) {
    Guard guard;
    // Shared ownership, copied into the job: run gives up on the job while it is still going, so
    // it must not refer to locals of a caller that may have moved on.
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto answered = std::make_shared<std::atomic<int>>(0);
    const auto hang = [release, answered] {
        while (!*release) Sleep(5);
        ++*answered;
    };
    const long long t0 = monotonic_ms();
    // False means that the time limit passed without an answer. The job itself is not ended and
    // goes on holding its thread.
    EXPECT_FALSE(guard.run("E:", hang, 200));
    const long long waited = monotonic_ms() - t0;
    // Slightly under the 200 ms asked for, to allow for the coarseness of the clocks. The upper
    // bound shows that the caller did not wait for the job.
    EXPECT_GE(waited, 190);
    EXPECT_LT(waited, 1000);
    EXPECT_TRUE(guard.stuck("E:"));
    // Asked again and again: it waits behind the stuck call, no new thread.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(guard.run("E:", hang, 50));
    EXPECT_EQ(guard.threads(), 1);
    // Another drive is not held up.
    auto other = std::make_shared<int>(0);
    EXPECT_TRUE(guard.run("C:", [other] { *other = 7; }, 1000));
    EXPECT_EQ(*other, 7);
    EXPECT_EQ(guard.threads(), 2);
    // Once the drive answers, the call waiting behind runs, and the next
    // one is answered at once.
    *release = true;
    auto late = std::make_shared<int>(0);
    // The limit is generous because this job has to wait its turn: the hung call notices the
    // release at its next 5 ms poll, and the calls queued behind it come first.
    EXPECT_TRUE(guard.run("E:", [late] { *late = 1; }, 2000));
    EXPECT_EQ(*late, 1);
    EXPECT_FALSE(guard.stuck("E:"));
    // Still two: the thread that hung serves its drive again and was not replaced.
    EXPECT_EQ(guard.threads(), 2);
}

TEST(WinGuard, KeysByDriveAndShare) {
    EXPECT_EQ(guard_key("c:\\Windows\\x"), "C:");
    EXPECT_EQ(guard_key("\\\\server\\Share\\dir\\f"), "\\\\SERVER\\SHARE");
    EXPECT_EQ(guard_key("\\\\?\\UNC\\srv\\s\\x"), "\\\\SRV\\S");
    EXPECT_EQ(guard_key("\\\\?\\D:\\x"), "D:");
}

// Gives each test a folder of its own with two nested folders in it, and removes it afterwards.
class WinFiles : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t tmp[MAX_PATH];
        GetTempPathW(MAX_PATH, tmp);
        // The process id keeps test programs running at the same time apart. GetTempPathW ends its
        // path with a backslash, so none is added.
        dir = narrow(tmp) + "volmeter-wintest-" + std::to_string(GetCurrentProcessId());
        ASSERT_EQ(make_directories(dir + "\\sub\\deeper"), 0);
    }
    void TearDown() override {
        WIN32_FIND_DATAW fd;
        // Deepest first, since RemoveDirectoryW takes away empty folders and no others.
        for (const std::string& d : {dir + "\\sub\\deeper", dir + "\\sub", dir}) {
            HANDLE h = FindFirstFileW(wide(d + "\\*").c_str(), &fd);
            if (h != INVALID_HANDLE_VALUE) {
                do {
                    // The search also returns ".", ".." and subfolders. DeleteFileW fails on
                    // those, and its result is ignored for that reason.
                    DeleteFileW(wide(d + "\\" + narrow(fd.cFileName)).c_str());
                } while (FindNextFileW(h, &fd));
                // Closed before the removal, because an open search handle keeps the folder from
                // going away.
                FindClose(h);
            }
            RemoveDirectoryW(wide(d).c_str());
        }
    }
    std::string read(const std::string& name) {
        std::string s;
        EXPECT_EQ(read_whole(dir + "\\" + name, s), 0);
        return s;
    }
    std::string dir;
};

TEST_F(WinFiles, AppendsWholeAndReplaces) {
    std::string refused;
    EXPECT_EQ(append_whole(dir + "\\VOLMETER.dat", "one\r\n", true, refused), 0);
    EXPECT_EQ(append_whole(dir + "\\VOLMETER.dat", "two\r\n", false, refused), 0);
    EXPECT_EQ(read("VOLMETER.dat"), "one\r\ntwo\r\n");
    EXPECT_EQ(replace_whole(dir + "\\v.prom", "a 1\n"), 0);
    EXPECT_EQ(replace_whole(dir + "\\v.prom", "a 2\n"), 0);
    EXPECT_EQ(read("v.prom"), "a 2\n");
    // A missing parent folder is reported as ENOENT and is not created on the way.
    EXPECT_EQ(append_whole(dir + "\\missing\\x.dat", "x", true, refused), ENOENT);
    // A folder where the store would go is refused, not written into.
    EXPECT_NE(append_whole(dir + "\\sub", "x", true, refused), 0);
}

TEST_F(WinFiles, NeverThroughALinkOrIntoAFileWithOtherNames) {
    std::string refused;
    ASSERT_EQ(append_whole(dir + "\\target.txt", "mine", true, refused), 0);
    // Both names now stand for the same data, so an append through hard.dat would change
    // target.txt. Where the file system has no hard links the check is passed over.
    if (CreateHardLinkW(wide(dir + "\\hard.dat").c_str(), wide(dir + "\\target.txt").c_str(), nullptr)) {
        EXPECT_EQ(append_whole(dir + "\\hard.dat", "x", true, refused), EPERM);
        EXPECT_EQ(refused, "a file with other links");
    }
    // Wine answers CreateSymbolicLinkW without making a link: the link is
    // tried only where it is there.
    CreateSymbolicLinkW(wide(dir + "\\link.dat").c_str(), wide(dir + "\\target.txt").c_str(), 0);
    // GetFileAttributesW describes the link itself and not its target, so the reparse bit shows
    // whether a link was really made.
    const DWORD attrs = GetFileAttributesW(wide(dir + "\\link.dat").c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        EXPECT_EQ(append_whole(dir + "\\link.dat", "x", true, refused), EPERM);
        EXPECT_NE(refused.find("reparse point"), std::string::npos);
    } else {
        std::printf("no symbolic link could be made here: the reparse point is not tried\n");
    }
    // Read back at the end to show that none of the refused appends reached the target.
    EXPECT_EQ(read("target.txt"), "mine");
    EXPECT_EQ(append_whole("NUL", "x", true, refused), EPERM);
}

TEST_F(WinFiles, SearchMatchesAsDosDoes) {
    std::string refused;
    // volmeter.cfg.bak is there to catch a search that compares just the start of the name.
    for (const char* name : {"volmeter.cfg.bak", "Volmeter.Cfg", "TREEWALK.TXT", "TREEWALK.EXE", "treewalk.com", "README"}) {
        ASSERT_EQ(append_whole(dir + "\\" + name, std::string("text of ") + name, true, refused), 0);
    }
    FolderMatch m = match_in_folder(dir, "VOLMETER.CFG", Want::contents);
    ASSERT_TRUE(m.found);
    // Case does not count in the search, but the name comes back as the folder spells it.
    EXPECT_EQ(m.name, "Volmeter.Cfg");
    EXPECT_EQ(m.contents, "text of Volmeter.Cfg");
    // A program: .COM before .EXE before anything else.
    m = match_in_folder(dir, "TREEWALK.*", Want::program);
    ASSERT_TRUE(m.found);
    EXPECT_EQ(m.name, "treewalk.com");
    // As in DOS, ".*" also matches a name without an extension.
    EXPECT_TRUE(match_in_folder(dir, "README.*", Want::name).found);
    EXPECT_FALSE(match_in_folder(dir, "*", Want::name).found == false);
    EXPECT_FALSE(match_in_folder(dir, "SUB", Want::name).found); // a folder is no file
    // A folder that cannot be searched sets error, which tells it apart from a search that found
    // nothing.
    EXPECT_NE(match_in_folder(dir + "\\none", "X", Want::name).error, 0u);
    EXPECT_TRUE(same_folder(dir + "\\sub\\", dir + "\\SUB"));
    EXPECT_FALSE(same_folder(dir + "\\sub", dir));
}

} // namespace
} // namespace vm::win
