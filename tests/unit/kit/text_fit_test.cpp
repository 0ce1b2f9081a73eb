// Texts fitted to a number of cells: display widths, and paths shortened in
// the middle so that their last component stays.
#include <gtest/gtest.h>

#include "base/text_fit.h"

namespace vm {
namespace {

TEST(TextFit, DisplayWidthCountsCells) {
    const std::pair<const char*, std::size_t> cases[] = {
        {"/mnt/usb", 8},
        {"", 0},
        {"\xC3\x84pfel", 5},              // Ä: one cell
        {"e\xCC\x81", 1},                 // e and a combining acute accent
        {"\xE5\x86\x99\xE7\x9C\x9F", 4},  // 写真: two wide characters
        {"\xF0\x9F\x93\xB7", 2},          // an emoji
        {"\xFF" "ab", 3},                 // a malformed byte counts as one
    };
    for (const auto& [text, cells] : cases) EXPECT_EQ(display_width(text), cells) << text;
    EXPECT_EQ(printable_utf8("a\nb\xFF\x7F" "c\xC3\x84"), "a?b??c\xC3\x84");
}

TEST(TextFit, PathsShortenInTheMiddleKeepingTheirLastComponent) {
    const struct {
        const char* path;
        std::size_t width;
        const char* shown;
    } cases[] = {
        {"/mnt/usb", 20, "/mnt/usb"},
        {"/media/user/My Passport/backups/2024", 36, "/media/user/My Passport/backups/2024"},
        {"/media/user/My Passport/backups/2024", 20, "/media/user/.../2024"},
        {"/media/user/My Passport/backups/2024", 9, "/.../2024"},
        {"/mnt/averyveryverylongname", 12, "/mn...ngname"}, // the last part alone is too long: start and end
        {"/\xE5\x86\x99\xE7\x9C\x9F\xE5\x86\x99/x", 8, "/\xE5\x86\x99.../x"}, // never half a wide character
        {"/srv/data", 3, "..."},
        {"/srv/data", 2, ".."},
    };
    for (const auto& c : cases) {
        const std::string shown = fit_path(c.path, c.width);
        EXPECT_EQ(shown, c.shown) << c.path << " in " << c.width;
        EXPECT_LE(display_width(shown), c.width) << c.path;
    }
    // CP437: one byte, one cell, whatever the byte.
    EXPECT_EQ(fit_path("C:\\\x81\x81\x81\x81\x81\\VOLMETER.dat", 20, '\\', false), "C:\\\x81...\\VOLMETER.dat");
    EXPECT_EQ(fit_end("\xE5\x86\x99\xE7\x9C\x9F" "abc", 3), "\xE5\x86\x99");
    EXPECT_EQ(fit_end("abc", 5), "abc");
}

} // namespace
} // namespace vm
