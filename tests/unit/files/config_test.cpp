// The numbered-key configuration file.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "base/colors.h"
#include "frame/config.h"
#include "frame/launch.h"
#include "frame/startup.h"
#include "frame/volmeter.h"
#include "report/check_settings.h"
#include "sim/sim_pc.h"
#include "survey/drives.h"

namespace vm {
namespace {

// The tests write configuration text into a simulated PC, have load_config read it and compare the
// global settings with what the text should give. The settings, the sort key, the companion's
// command and the check thresholds are globals, so a test that loads more than once calls
// reset_program_state in between, unless it wants to see one file laid over another. The simulated
// disk and environment are not touched by that reset and live as long as the test. The last test
// ties the shipped sample file to the defaults in the code.
class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_program_state();
        // load_config finds files and variables through the platform set here, so this must come
        // before the first load.
        set_platform(pc);
        pc.add_drive_bytes(3, 100 * 1024 * 1024, 50 * 1024 * 1024);
        // C:\DOS is the only directory on PATH, and load() writes there, so the file is found at
        // the first place searched.
        pc.env["PATH"] = "C:\\DOS";
    }
    // Writing again replaces the earlier file, which lets one test load many contents. The
    // settings are not reset here: a caller that needs the defaults first must do that itself.
    void load(const std::string& content) {
        pc.write_file("C:\\DOS\\VOLMETER.CFG", content);
        load_config();
    }
    SimPC pc;
};

// Each row gives a file's bytes and a condition on the globals after loading. Colours show the
// masks: 28 is 0x1C and a foreground keeps 0x0C, while 201=7 has no high nibble and gives
// background 0. The last two characters of a piece are taken as its line end, so 3001=456 without
// CR LF reads as 4.
TEST_F(ConfigTest, LinesAndTheirEffects) {
    struct Case {
        const char* name;
        std::string content;
        std::function<bool()> holds;
    } cases[] = {
        {"101=12", "101=12\r\n", [] { return color_scheme.letter_fg == 0x0C; }},
        {"101=28 keeps the low nibble", "101=28\r\n", [] { return color_scheme.letter_fg == 0x0C; }},
        {"201=7 masks the foreground away", "201=7\r\n", [] { return color_scheme.list_bg == 0x00; }},
        {"blanks around =", "101 = 12\r\n", [] { return color_scheme.letter_fg == 0x0C; }},
        {"leading blanks and tabs", " \t105=3\r\n", [] { return color_scheme.text_fg == 0x03; }},
        {"hexadecimal reads as 0", "101=0x1F\r\n", [] { return color_scheme.letter_fg == 0x00; }},
        {"1042=0 switches the detail panel off", "1042=0\r\n", [] { return color_scheme.detail_row == 0; }},
        {"positions unchecked", "1001=-5\r\n1032=300\r\n", [] { return color_scheme.panel_column == -5 && color_scheme.bars_row == 300; }},
        {"2001 names the companion", "2001=FM.EXE\r\n", [] { return launch_state.companion_name == "FM.EXE"; }},
        {"2001 holds a whole command", "2001=/opt/ncdu/bin/ncdu -x \"a b\"\r\n",
         [] { return launch_state.companion_name == "/opt/ncdu/bin/ncdu -x \"a b\""; }},
        {"2001 keeps blanks", "2001= fm.com\r\n", [] { return launch_state.companion_name == " fm.com"; }},
        {"3001=5", "3001=5\r\n", [] { return sort_order.key == 5; }},
        {"5001 and 5002 set the thresholds of --check", "5001=70\r\n5002=95\r\n",
         [] { return check_settings.warn_percent == 70 && check_settings.crit_percent == 95; }},
        {"a threshold outside 0-100 keeps the default", "5001=101\r\n5002=-1\r\n",
         [] { return check_settings.warn_percent == 80 && check_settings.crit_percent == 90; }},
        {"last line without CR LF loses two characters", "101=3\r\n3001=5", [] { return sort_order.key == 1 && color_scheme.letter_fg == 3; }},
        {"last line without CR LF, long enough", "3001=456", [] { return sort_order.key == 4; }},
        {"=5 skipped", "=5\r\n", [] { return sort_order.key == 1; }},
        {";101=12 skipped", ";101=12\r\n", [] { return color_scheme.letter_fg == 0x0F; }},
        {"key without value skipped", "101=\r\n101\r\n", [] { return color_scheme.letter_fg == 0x0F; }},
        {"403 and 404 stored", "403=65\r\n404=66\r\n", [] { return color_scheme.spare_char_a == 'A' && color_scheme.spare_char_b == 'B'; }},
        {"characters take the low byte", "401=219\r\n406=-1\r\n", [] { return color_scheme.free_bar_char == 219 && color_scheme.scale_used_char == 0xFF; }},
        {"palette entries unmasked", "304=159\r\n300=300\r\n", [] {
             // A palette entry keeps both nibbles, so 159 stays 0x9F. Only the low byte is stored:
             // 300 is 0x12C, which leaves 0x2C, or 44.
             return color_scheme.window_palette[4] == 0x9F && color_scheme.window_palette[0] == 44;
         }},
        {"every background key", "202=31\r\n203=47\r\n204=63\r\n205=79\r\n206=95\r\n", [] {
             // Each value has 0xF as its low nibble, such as 31 = 0x1F, so a background that was
             // stored unmasked would show up at once as 0x1F in place of 0x10.
             const ColorScheme& c = color_scheme;
             return c.totals_bg == 0x10 && c.scale_bg == 0x20 && c.bars_bg == 0x30 && c.detail_bg == 0x40 && c.graph_bg == 0x50;
         }},
        {"the low 16 bits of the key count", "65637=5\r\n", [] { return color_scheme.letter_fg == 5; }},
        {"unknown keys and remarks skipped, others still count",
         "; colours\r\n\r\n999=4\r\nremark 101=1\r\n102=4\r\n", [] {
             // The line "remark 101=1" must not count as key 101, so the letter colour keeps its
             // default 0x0F while the valid 102=4 after it still takes effect.
             return color_scheme.capacity_fg == 4 && color_scheme.letter_fg == 0x0F;
         }},
        {"the last of several lines wins", "103=1\r\n103=2\r\n", [] { return color_scheme.used_fg == 2; }},
        {"a long line is read in pieces of 118",
         "1001=40" + std::string(111, ' ') + "1002=5\r\n", [] { return color_scheme.panel_column == 40 && color_scheme.list_row == 5; }},
        {"a piece loses its last two characters", "1001=4" + std::string(110, ' ') + "56\r\n", [] { return color_scheme.panel_column == 4; }},
        {"a line feed alone ends a line too", "101=12\n102=3\n", [] { return color_scheme.letter_fg == 12 && color_scheme.capacity_fg == 3; }},
    };
    // On the pieces of 118: "1001=40" and 111 blanks fill one piece exactly, so "1002=5" starts
    // the next and counts as a line. With "1001=4" and 110 blanks, "56" are characters 117 and
    // 118, the two that are cut, and 4 remains. Key 65637 is 65536 + 101 and so acts as 101.
    for (const auto& c : cases) {
        // Many rows expect a default to survive, such as letter colour 0x0F, and would see the
        // value of an earlier row without this reset.
        reset_program_state();
        load(c.content);
        EXPECT_TRUE(c.holds()) << c.name;
    }
}

TEST_F(ConfigTest, SortKeyOutsideItsRangeGivesOne) {
    for (const char* v : {"0", "7", "-2", "32767", "abc"}) {
        reset_program_state();
        // Starting from 3 shows that a bad value really sets the key to 1. With the default of 1
        // in place, a line that was merely ignored would pass as well.
        sort_order.key = 3;
        load(std::string("3001=") + v + "\r\n");
        EXPECT_EQ(sort_order.key, 1) << v;
    }
    // Both ends of the valid range, 1 and 6, are covered here; 0 and 7 above are the nearest
    // values outside it.
    for (int v = 1; v <= 6; ++v) {
        reset_program_state();
        load("3001=" + std::to_string(v) + "\r\n");
        EXPECT_EQ(sort_order.key, v);
    }
}

TEST_F(ConfigTest, WhereTheFileIsLookedFor) {
    // /GALT reads VOLMETER.ALT and nothing else.
    pc.write_file("C:\\DOS\\VOLMETER.CFG", "101=1\r\n");
    // The two files lie in the same directory and differ only in extension and value, so the
    // colour tells which one was read.
    pc.write_file("C:\\DOS\\VOLMETER.ALT", "101=2\r\n");
    start_up({"/GALT"});
    EXPECT_EQ(startup_state.config_extension, "ALT");
    EXPECT_EQ(color_scheme.letter_fg, 2);

    // The current directory comes after PATH.
    reset_program_state();
    // Drive 3 is C:. The file in C:\WORK has its own value, 3, so it cannot be mistaken for those
    // in C:\DOS.
    pc.drives[3].current_dir = "\\WORK";
    pc.write_file("C:\\WORK\\VOLMETER.CFG", "101=3\r\n");
    // C:\BIN holds no configuration, so the search passes through PATH without a hit and goes on
    // to the current directory.
    pc.env["PATH"] = "C:\\BIN";
    load_config();
    EXPECT_EQ(color_scheme.letter_fg, 3);

    // Without PATH nothing is read, not even from the current directory.
    for (const char* path : {static_cast<const char*>(""), static_cast<const char*>(nullptr)}) {
        reset_program_state();
        // The empty string stands for a PATH that is set but empty, the null pointer for one that
        // does not exist. C:\WORK still holds its file, so the default 0x0F proves that it was not
        // read.
        if (path) pc.env["PATH"] = path; else pc.env.erase("PATH");
        load_config();
        EXPECT_EQ(color_scheme.letter_fg, 0x0F);
    }
}

// After PATH and the current directory, the user's configuration folder:
// $XDG_CONFIG_HOME/volmeter, or ~/.config/volmeter; a relative variable
// does not count.
TEST_F(ConfigTest, TheUserConfigurationFolderComesLast) {
    // The colour identifies the file that was read: 4 from the folder under HOME, 5 from the one
    // on D:, 0x0F for none. A relative XDG_CONFIG_HOME gives 4, because the search falls back to
    // HOME.
    struct Case {
        const char* what;
        std::map<std::string, std::string> env;
        int letter_fg;
    } cases[] = {
        {"~/.config/volmeter", {{"HOME", "C:\\HOME"}}, 4},
        {"$XDG_CONFIG_HOME/volmeter", {{"HOME", "C:\\HOME"}, {"XDG_CONFIG_HOME", "D:\\CONF"}}, 5},
        {"relative XDG_CONFIG_HOME", {{"HOME", "C:\\HOME"}, {"XDG_CONFIG_HOME", "CONF"}}, 4},
        {"without PATH too", {{"HOME", "C:\\HOME"}, {"PATH", ""}}, 4},
        {"no HOME, no variable", {}, 0x0F},
    };
    pc.add_drive_bytes(4, 100 * 1024 * 1024, 50 * 1024 * 1024);
    // One file name is in lower case and the other in upper case; both must be found.
    pc.write_file("C:\\HOME\\.config\\volmeter\\volmeter.cfg", "101=4\r\n");
    pc.write_file("D:\\CONF\\volmeter\\VOLMETER.CFG", "101=5\r\n");
    for (const auto& c : cases) {
        reset_program_state();
        // The whole environment is replaced, so a HOME from an earlier row cannot leak into the
        // last row, which expects none.
        pc.env = {{"PATH", "C:\\DOS"}};
        // A row's variables go over the base ones, which is how the row with an empty PATH gets
        // rid of C:\DOS.
        for (const auto& [k, v] : c.env) pc.env[k] = v;
        load_config();
        EXPECT_EQ(color_scheme.letter_fg, c.letter_fg) << c.what;
    }
    // Along PATH first.
    reset_program_state();
    pc.env = {{"PATH", "C:\\DOS"}, {"HOME", "C:\\HOME"}};
    // The file under HOME is still there with value 4, so 6 shows that PATH is searched before it.
    load("101=6\r\n");
    EXPECT_EQ(color_scheme.letter_fg, 6);
}

TEST_F(ConfigTest, NoFileKeepsTheDefaults) {
    load_config();
    // A freshly constructed ColorScheme holds the defaults, so the expected values follow the code
    // when a default changes.
    const ColorScheme d;
    EXPECT_EQ(color_scheme.letter_fg, d.letter_fg);
    EXPECT_EQ(color_scheme.window_palette, d.window_palette);
    EXPECT_EQ(color_scheme.detail_row, d.detail_row);
    EXPECT_EQ(launch_state.companion_name, "ncdu -x");
    EXPECT_EQ(sort_order.key, 1);
}

// Reads from the real disk, not the simulated one. Binary mode keeps CR LF as it is in the file. A
// file that cannot be opened gives an empty string, which the caller has to check.
std::string read_host_file(const char* path) {
    std::string out;
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}

// Compares field by field, so a field added to ColorScheme must be added here too, or the sample
// file test will not notice a difference in it.
bool same_settings(const ColorScheme& a, const ColorScheme& b) {
    return a.free_bar_char == b.free_bar_char && a.used_bar_char == b.used_bar_char && a.spare_char_a == b.spare_char_a &&
           a.spare_char_b == b.spare_char_b && a.scale_free_char == b.scale_free_char && a.scale_used_char == b.scale_used_char &&
           a.letter_fg == b.letter_fg && a.capacity_fg == b.capacity_fg && a.used_fg == b.used_fg && a.free_fg == b.free_fg &&
           a.text_fg == b.text_fg && a.list_bg == b.list_bg && a.totals_bg == b.totals_bg && a.scale_bg == b.scale_bg &&
           a.bars_bg == b.bars_bg && a.detail_bg == b.detail_bg && a.graph_bg == b.graph_bg && a.window_palette == b.window_palette &&
           a.panel_column == b.panel_column && a.list_row == b.list_row && a.totals_row == b.totals_row && a.scale_row == b.scale_row &&
           a.bars_column == b.bars_column && a.bars_row == b.bars_row && a.detail_column == b.detail_column && a.detail_row == b.detail_row;
}

TEST_F(ConfigTest, TheSampleFileDocumentsEveryKeyWithItsDefault) {
    const std::string sample = read_host_file(VOLMETER_SOURCE_DIR "/help/VOLMETER.CFG.sample");
    ASSERT_FALSE(sample.empty());
    // As shipped, every setting is a comment.
    load(sample);
    EXPECT_TRUE(same_settings(color_scheme, ColorScheme{}));
    EXPECT_EQ(launch_state.companion_name, "ncdu -x");

    // Uncommented, each setting gives the default it documents, and every
    // key of the file is there.
    std::string uncommented;
    int settings = 0;
    std::size_t start = 0;
    while (start < sample.size()) {
        std::size_t end = sample.find('\n', start);
        // When the last line has no line feed, the end is set to the last character. The line then
        // takes in the rest of the text, and start becomes the size, which ends the loop.
        if (end == std::string::npos) end = sample.size() - 1;
        std::string line = sample.substr(start, end - start + 1);
        start = end + 1;
        // A semicolon directly before a digit from 1 to 9 marks a setting that is switched off.
        // Prose remarks, with a blank or a letter after the semicolon, stay comments.
        if (line.size() > 2 && line[0] == ';' && line[1] >= '1' && line[1] <= '9') {
            line.erase(0, 1);
            ++settings;
        }
        uncommented += line;
    }
    // The groups are 101-105, 201-206, 300-307, 401-406, the eight positions from 1001 to 1042,
    // then 2001 with 3001, and 5001 with 5002: 37 in all. A new key changes this sum and the list
    // below.
    EXPECT_EQ(settings, 5 + 6 + 8 + 6 + 8 + 2 + 2);
    reset_program_state();
    std::string scramble = "2001=OTHER.EXE\r\n3001=4\r\n";
    for (int key : {101, 102, 103, 104, 105, 201, 202, 203, 204, 205, 206, 300, 301, 302, 303, 304, 305, 306, 307,
                    401, 402, 403, 404, 405, 406, 1001, 1002, 1012, 1022, 1031, 1032, 1041, 1042, 5001, 5002}) {
        scramble += std::to_string(key) + "=1\r\n";
    }
    load(scramble);
    // Without this check the comparison after the second load could pass simply because the
    // scrambled file had no effect.
    ASSERT_FALSE(same_settings(color_scheme, ColorScheme{}));
    ASSERT_EQ(check_settings.warn_percent, 1);
    // There is deliberately no reset before this load. A setting the sample leaves out would keep
    // its scrambled value, and a wrong documented default would replace it; either shows in the
    // comparisons below.
    load(uncommented);
    EXPECT_TRUE(same_settings(color_scheme, ColorScheme{}));
    EXPECT_EQ(launch_state.companion_name, "ncdu -x");
    EXPECT_EQ(sort_order.key, 1);
    EXPECT_EQ(check_settings.warn_percent, 80);
    EXPECT_EQ(check_settings.crit_percent, 90);
}

} // namespace
} // namespace vm
