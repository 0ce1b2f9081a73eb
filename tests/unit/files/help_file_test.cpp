// The help file: its index, its topics and their pages.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "frame/launch.h"
#include "base/search.h"
#include "frame/volmeter.h"
#include "interact/help_file.h"
#include "interact/help_viewer.h"
#include "sim/sim_pc.h"
#include "textwin/popup.h"
#include "textwin/screen.h"

namespace vm {
namespace {

// The tests build help files in memory, put them on a simulated PC and read them back as the
// viewer would. open_help_file finds the file and indexes its form feed markers, load_help_topic
// sets the heading and the page table of one topic, and read_help_page fills the page text, in
// which each line ends with '~'. These calls share the global help_file and need that order, with
// a reset of the program state before another file is opened. A page holds up to 20 lines and ends
// earlier at a 14h character. The last test takes the real help file through the same steps and
// compares it line by line.
struct Topic {
    std::string heading;
    std::vector<std::string> lines;
};

// Each line carries its own number, so a line that is lost or repeated at a page break shows in
// the comparison.
std::vector<std::string> numbered(int n, int from = 1) {
    std::vector<std::string> v;
    for (int i = from; i < from + n; ++i) v.push_back("line " + std::to_string(i));
    return v;
}

// A help file with a preamble, one marker line per topic and the end marker.
std::string help_text_of(const std::vector<Topic>& topics) {
    std::string out = "A preamble that is never shown.\r\n";
    int k = 0;
    for (const Topic& t : topics) {
        // Room for two digits and the closing zero; the remainder by 100 keeps the number at two
        // digits.
        char number[4];
        std::snprintf(number, sizeof number, "%02d", k++ % 100);
        // A marker line is a form feed, two digits and a blank, so the heading starts at its fifth
        // character.
        out += "\f" + std::string(number) + " " + t.heading + "\r\n";
        for (const auto& l : t.lines) out += l + "\r\n";
    }
    // The end marker is indexed like the others and closes the last topic. Seven topics thus give
    // eight markers, and last_topic is 6.
    return out + "\f   end\r\n";
}

// Splits the page text at its '~' characters; two in a row give an empty line.
std::vector<std::string> page_lines() {
    std::vector<std::string> v;
    std::string cur;
    for (const char c : help_file.page_text) {
        if (c == '~') {
            v.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    // Anything left here would be a line without its closing '~', which a page must not have.
    EXPECT_TRUE(cur.empty());
    return v;
}

class HelpFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_program_state();
        set_platform(pc);
        pc.add_drive_bytes(3, 100 * 1024 * 1024, 50 * 1024 * 1024);
        // The simulated program's own directory is C:\TOOLS as well, so files written there are
        // found along PATH and beside the program.
        pc.env["PATH"] = "C:\\TOOLS";
    }
    // Writes and indexes the file but loads no topic. Tests that open a second file call
    // reset_program_state first.
    void open(const std::string& bytes) {
        pc.write_file("C:\\TOOLS\\VOLMETER.HLP", bytes);
        open_help_file();
    }
    void open(const std::vector<Topic>& topics) { open(help_text_of(topics)); }
    SimPC pc;
};

// Follows one topic through its pages and checks the page table against what reading gives. The
// interesting rows are those where a page is full, or broken by 14h, exactly at the topic's last
// line.
TEST_F(HelpFileTest, PagesOfATopic) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        int last_page;
        int page_rows;
        std::vector<int> lines_per_page;
        // A page that stops because it has 20 lines or a 14h does not report the end, even if no
        // line follows. So 20 lines give false, while the second page of 21 lines runs into the
        // next marker and gives true.
        std::vector<bool> ends_topic; // what read_help_page reports per page
    };
    std::vector<std::string> break5 = numbered(30);
    break5[4] += "\x14";
    std::vector<std::string> break_last = numbered(3);
    break_last[2] += "\x14";
    const Case cases[] = {
        {"20 lines", numbered(20), 0, 20, {20}, {false}},
        {"21 lines", numbered(21), 1, 20, {20, 1}, {false, true}},
        {"40 lines", numbered(40), 1, 20, {20, 20}, {false, false}},
        {"14h in line 5", break5, 2, 20, {5, 20, 5}, {false, false, true}},
        {"14h in the last line", break_last, 0, 3, {3}, {false}},
        {"one line", {"only"}, 0, 1, {1}, {true}},
    };
    for (const auto& c : cases) {
        reset_program_state();
        open({{"First", c.lines}, {"Second", {"x"}}});
        ASSERT_EQ(help_file.available, 1) << c.name;
        load_help_topic(0);
        EXPECT_EQ(help_file.loaded_topic, 0);
        EXPECT_EQ(help_file.last_page, c.last_page) << c.name;
        // page_rows is the length of the longest page, not of the current one: for pages of 5, 20
        // and 5 lines it is 20.
        EXPECT_EQ(help_file.page_rows, c.page_rows) << c.name;
        // Runs on across the pages, so the check after the loop shows that no line was dropped or
        // read twice.
        std::size_t line_no = 0;
        for (int p = 0; p <= c.last_page; ++p) {
            const auto pi = static_cast<std::size_t>(p);
            EXPECT_EQ(read_help_page(p) == PageEnd::end_of_topic, c.ends_topic[pi]) << c.name << " page " << p;
            const auto lines = page_lines();
            ASSERT_EQ(lines.size(), static_cast<std::size_t>(c.lines_per_page[pi])) << c.name << " page " << p;
            EXPECT_EQ(help_file.page_lines, c.lines_per_page[pi]);
            for (const auto& l : lines) {
                std::string want = c.lines[line_no++];
                // The page break character is shown as a blank; the rest of its line stays.
                if (want.back() == '\x14') want.back() = ' ';
                EXPECT_EQ(l, want) << c.name << " page " << p;
            }
            // Whether a page follows comes from the page table. After 40 lines page 1 has no
            // successor, although reading it did not report the end.
            EXPECT_EQ(has_next_help_page(0, p), p < c.last_page) << c.name << " page " << p;
        }
        EXPECT_EQ(line_no, c.lines.size()) << c.name;
    }
}

// A line is read in pieces of up to 80 characters, of which 73 are shown.
TEST_F(HelpFileTest, LongLinesAndSpecialCharacters) {
    std::string hundred;
    for (int i = 1; i <= 100; ++i) hundred.push_back(static_cast<char>('A' + (i - 1) % 26));
    const std::string eighty(80, 'e');
    // The five lines in the file become seven on the page: the one of 100 characters gives 73 and
    // 20, the one of 80 gives 73 and an empty line, and the other three give one each. Of the 74
    // characters in the last, 73 are left.
    open({{"Heading with > and \xFA dot", {hundred, eighty, "a > b \xFA c", std::string(73, 'x'), std::string(74, 'y')}},
          {"Second", {"x"}}});
    load_help_topic(0);
    // '>' becomes the arrow 10h and FAh becomes a blank, in headings as well as in the text.
    EXPECT_EQ(help_file.heading, "Heading with \x10 and   dot");
    read_help_page(0);
    const auto lines = page_lines();
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], hundred.substr(0, 73)) << "characters 74-80 are dropped";
    EXPECT_EQ(lines[1], hundred.substr(80));
    EXPECT_EQ(lines[2], std::string(73, 'e'));
    EXPECT_EQ(lines[3], "") << "the line end of an 80-character line is a line of its own";
    EXPECT_EQ(lines[4], "a \x10 b   c");
    EXPECT_EQ(lines[5], std::string(73, 'x'));
    EXPECT_EQ(lines[6], std::string(73, 'y'));
}

TEST_F(HelpFileTest, SevenTopicsAndTheirHeadings) {
    std::vector<Topic> topics;
    // Topic k has 3 + k lines, so the row count alone tells which topic was loaded.
    for (int k = 0; k < 7; ++k) topics.push_back({"Topic number " + std::to_string(k), numbered(3 + k)});
    open(topics);
    ASSERT_EQ(help_file.available, 1);
    EXPECT_EQ(help_file.last_topic, 6);
    // Going backwards shows that a topic is found through the index and does not depend on the one
    // loaded before it.
    for (int k = 6; k >= 0; --k) {
        load_help_topic(k);
        EXPECT_EQ(help_file.heading, "Topic number " + std::to_string(k));
        EXPECT_EQ(help_file.page_rows, 3 + k);
        read_help_page(0);
        EXPECT_EQ(page_lines().back(), "line " + std::to_string(3 + k));
    }
    // The heading is cut after 54 characters.
    reset_program_state();
    open({{std::string(60, 'h'), {"x"}}, {"b", {"y"}}});
    load_help_topic(0);
    EXPECT_EQ(help_file.heading, std::string(54, 'h'));
}

TEST_F(HelpFileTest, ShortMarkerLinesGiveEmptyHeadings) {
    // Both marker lines end before the fifth character, where a heading would start. The third
    // form feed is the end marker, so three markers give topics 0 and 1.
    open(std::string("\fAB\r\none\r\n\fABC\r\ntwo\r\n\f\r\n"));
    ASSERT_EQ(help_file.available, 1);
    EXPECT_EQ(help_file.last_topic, 1);
    for (int k = 0; k < 2; ++k) {
        load_help_topic(k);
        EXPECT_EQ(help_file.heading, "") << k;
        read_help_page(0);
        EXPECT_EQ(help_file.page_text, k == 0 ? "one~" : "two~");
    }
}

// Files from earlier steps stay on the simulated disk, since the reset clears only the program's
// state. Each step therefore also shows which of several copies is preferred.
TEST_F(HelpFileTest, WhereTheFileIsFound) {
    const std::string file = help_text_of({{"A", {"x"}}, {"B", {"y"}}});
    // Without PATH, beside the program.
    pc.env.erase("PATH");
    pc.write_file("C:\\TOOLS\\VOLMETER.HLP", file);
    open_help_file();
    EXPECT_EQ(help_file.available, 1);
    EXPECT_EQ(search_state.found_path, "C:\\TOOLS\\VOLMETER.HLP");

    // Along PATH, before the current directory.
    reset_program_state();
    // C:\DOS holds no help file, so the search must go on to the second directory. The copy beside
    // the program still exists, and PATH comes before it.
    pc.env["PATH"] = "C:\\DOS;C:\\HELP";
    pc.write_file("C:\\HELP\\VOLMETER.HLP", file);
    open_help_file();
    EXPECT_EQ(help_file.available, 1);
    EXPECT_EQ(search_state.found_path, "C:\\HELP\\VOLMETER.HLP");

    // The program's own name decides the file's name.
    reset_program_state();
    pc.own_path = "C:\\TOOLS\\VM.EXE";
    // VOLMETER.HLP is still in this directory, but the program is now called VM.EXE, so only
    // VM.HLP may be taken.
    pc.write_file("C:\\HELP\\VM.HLP", file);
    open_help_file();
    EXPECT_EQ(help_file.available, 1);
    EXPECT_EQ(search_state.found_path, "C:\\HELP\\VM.HLP");

    // With a PATH that misses it, the file beside the program is used last.
    reset_program_state();
    pc.own_path = "C:\\TOOLS\\VOLMETER.EXE";
    pc.env["PATH"] = "C:\\DOS";
    open_help_file();
    EXPECT_EQ(help_file.available, 1);
    EXPECT_EQ(search_state.found_path, "C:\\TOOLS\\VOLMETER.HLP");

    // An installed copy: bin\ beside share\volmeter\, when nothing lies
    // beside the program itself.
    reset_program_state();
    pc.own_path = "C:\\USR\\BIN\\VOLMETER.EXE";
    pc.write_file("C:\\USR\\SHARE\\VOLMETER\\VOLMETER.HLP", file);
    open_help_file();
    EXPECT_EQ(help_file.available, 1);
    // The path is reported as it was put together, with the step up through .. and the lower case
    // names, not as the file was written.
    EXPECT_EQ(search_state.found_path, "C:\\USR\\BIN\\..\\share\\volmeter\\VOLMETER.HLP");
    reset_program_state();
    // This copy has a heading of its own, which shows that the file beside the program is
    // preferred to the one under share.
    pc.write_file("C:\\USR\\BIN\\VOLMETER.HLP", help_text_of({{"Beside", {"x"}}, {"B", {"y"}}}));
    open_help_file();
    load_help_topic(0);
    EXPECT_EQ(help_file.heading, "Beside");

    // Nowhere at all: missing.
    reset_program_state();
    // No help file lies beside this program name or under a matching share folder, and PATH is
    // still C:\DOS from above, where there is none either.
    pc.own_path = "C:\\ELSE\\VOLMETER.EXE";
    open_help_file();
    EXPECT_EQ(help_file.available, 0);
}

TEST_F(HelpFileTest, FilesThatCannotBeIndexedCountAsMissing) {
    std::vector<Topic> fifty;
    // 49 topics and the end marker make 50 markers, the most the index takes; the last topic is
    // then number 48.
    for (int k = 0; k < 49; ++k) fifty.push_back({"T" + std::to_string(k), {"x"}});
    std::vector<Topic> fifty_one = fifty;
    // One more topic makes 51 markers, and the whole file is refused rather than cut short.
    fifty_one.push_back({"one too many", {"x"}});
    struct Case {
        const char* name;
        std::string bytes;
        int available;
        int last_topic;
    } cases[] = {
        {"no marker", "just text\r\n", 0, 0},
        {"empty file", "", 0, 0},
        {"one marker", "\f00 Only\r\ntext\r\n", 0, 0},
        {"Ctrl-Z before the second marker", "\f00 A\r\ntext\r\n\x1A\f   end\r\n", 0, 0},
        {"two markers", "\f00 A\r\ntext\r\n\f   end\r\n", 1, 0},
        {"fifty markers", help_text_of(fifty), 1, 48},
        {"fifty-one markers", help_text_of(fifty_one), 0, 0},
    };
    // A topic needs the marker after it to be closed, so one marker alone is not enough. Ctrl-Z
    // ends the file, and a marker behind it does not count.
    for (const auto& c : cases) {
        reset_program_state();
        open(c.bytes);
        EXPECT_EQ(help_file.available, c.available) << c.name;
        EXPECT_EQ(help_file.last_topic, c.last_topic) << c.name;
        if (c.available == 0) {
            // A refused file leaves no text in memory either, so nothing of it can be shown by
            // mistake.
            EXPECT_TRUE(help_file.text.empty()) << c.name;
        }
    }
    // The missing file is reported with the one start-up message.
    EXPECT_EQ(kHelpMissingMessage, " Unable to locate this program's .HLP file - Help WILL NOT be available. ~");
}

TEST_F(HelpFileTest, MalformedTopicsStayInBounds) {
    // A topic without text shows one empty page.
    open(std::string("\f00 Empty\r\n\f01 Full\r\nx\r\n\f   end\r\n"));
    load_help_topic(0);
    EXPECT_EQ(help_file.last_page, 0);
    // The window needs at least one row, so the count is 1 although the page has no line at all.
    EXPECT_EQ(help_file.page_rows, 1);
    EXPECT_EQ(read_help_page(0), PageEnd::end_of_topic);
    EXPECT_EQ(help_file.page_text, "");
    EXPECT_FALSE(has_next_help_page(0, 0));

    // A topic of 450 lines shows its first 20 pages.
    reset_program_state();
    open({{"Long", numbered(450)}, {"After", {"x"}}});
    load_help_topic(0);
    EXPECT_EQ(help_file.last_page, 19);
    EXPECT_TRUE(has_next_help_page(0, 18));
    EXPECT_FALSE(has_next_help_page(0, 19));
    read_help_page(19);
    EXPECT_EQ(page_lines().front(), "line 381");
    EXPECT_EQ(page_lines().back(), "line 400");

    // Text that runs into the end of the file ends the topic there; a form
    // feed inside a line counts in the index but ends nothing.
    reset_program_state();
    open(std::string("\f00 A\r\none\fx\r\ntwo\r\nthree"));
    // The file has only one form feed at the start of a line. The second marker that the index
    // needs is the one inside "one\fx".
    ASSERT_EQ(help_file.available, 1);
    EXPECT_EQ(help_file.last_topic, 0);
    load_help_topic(0);
    EXPECT_EQ(help_file.last_page, 0);
    EXPECT_EQ(read_help_page(0), PageEnd::end_of_topic);
    EXPECT_EQ(help_file.page_text, "one\fx~two~thre~");

    // A file that ends in its marker's form feed.
    reset_program_state();
    open(std::string("\f00 A\r\nx\r\n\f"));
    load_help_topic(0);
    // load_help_topic already fills the page text with the first page; reading page 0 again must
    // give the same.
    EXPECT_EQ(help_file.page_text, "x~");
    read_help_page(0);
    EXPECT_EQ(help_file.page_text, "x~");

    // Out-of-range requests are held to the index and the page table.
    load_help_topic(40);
    // The file has only topic 0, so a request for topic 40 ends there. Questions about a page
    // outside the table, or a topic outside the index, are answered with false.
    EXPECT_EQ(help_file.loaded_topic, 0);
    read_help_page(99);
    EXPECT_FALSE(has_next_help_page(7, 0));
    EXPECT_FALSE(has_next_help_page(0, -1));

    // A '~' would split a line in two for the window kit.
    reset_program_state();
    open({{"A", {"a~b"}}, {"B", {"x"}}});
    load_help_topic(0);
    // '~' ends a line in the page text, so one that stands in the file's own text is turned into a
    // blank.
    EXPECT_EQ(help_file.page_text, "a b~");
}

TEST_F(HelpFileTest, LineEndsWithoutCarriageReturnsAndCtrlZ) {
    // Offsets count CR bytes, so pages of a CR LF file and of an LF file
    // are found alike; Ctrl-Z ends the text.
    std::string lf = "\f00 A\n";
    for (int i = 1; i <= 21; ++i) lf += "line " + std::to_string(i) + "\n";
    // The three form feeds after Ctrl-Z must not be indexed. With them there would be six markers,
    // and last_topic would be 4 instead of 1.
    lf += "\f01 B\nb\n\f   end\n\x1Agarbage\f\f\f";
    open(lf);
    ASSERT_EQ(help_file.available, 1);
    EXPECT_EQ(help_file.last_topic, 1);
    load_help_topic(0);
    EXPECT_EQ(help_file.last_page, 1);
    read_help_page(1);
    EXPECT_EQ(help_file.page_text, "line 21~");
    load_help_topic(1);
    EXPECT_EQ(help_file.heading, "B");
}

TEST_F(HelpFileTest, AMissingFileIsReportedOnce) {
    PopupWindow init;
    popup(-7, init, "", "");
    std::string row21;
    // The notice waits for a key. That none is left afterwards shows that it was shown and
    // answered.
    pc.key(' ');
    pc.on_wait = [&row21](SimPC& m) { row21 = m.row_text(21); };
    open_help_file();
    EXPECT_EQ(help_file.available, 0);
    EXPECT_EQ(pc.keys_left(), 0u);
    // The message constant ends in '~', which closes its line and is not shown between the frame's
    // bars.
    EXPECT_EQ(row21, " │ Unable to locate this program's .HLP file - Help WILL NOT be available. │    ");
    EXPECT_EQ(pc.beeps(), 1);
    // The colours of the viewer's page window are set up all the same:
    // white on red, as light grey on red would not read.
    EXPECT_EQ(help_text_window.item_attr, 0x4F);
    EXPECT_EQ(help_text_window.body_attr, 0x4F);
}

// The help file the build makes from help/volmeter-help.txt.
TEST_F(HelpFileTest, TheRealHelpFile) {
    std::string bytes;
    {
        // This file lies on the real disk, at the path that the build passes in. It is copied to
        // the simulated PC further down.
        std::FILE* f = std::fopen(VOLMETER_HELP_FILE, "rb");
        ASSERT_NE(f, nullptr) << VOLMETER_HELP_FILE;
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
        std::fclose(f);
    }
    // CR LF everywhere, form feeds only as the first byte of a line, no
    // '~', no line over 73 characters.
    std::vector<std::string> file_lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t end = bytes.find("\r\n", start);
        // Must stop the test: without a line end the position is npos, and the steps below would
        // compute a wrong length and start.
        ASSERT_NE(end, std::string::npos) << "the file ends with CR LF";
        file_lines.push_back(bytes.substr(start, end - start));
        start = end + 2;
    }
    int markers = 0;
    for (const auto& l : file_lines) {
        EXPECT_EQ(l.find('\n'), std::string::npos);
        EXPECT_EQ(l.find('\r'), std::string::npos);
        EXPECT_EQ(l.find('~'), std::string::npos) << l;
        EXPECT_EQ(l.find('\x1A'), std::string::npos) << l;
        if (!l.empty() && l[0] == '\f') {
            ++markers;
            // Form feed, two digits, a blank and at least one character of heading make 5.
            EXPECT_GE(l.size(), 5u) << "marker line with a heading";
            // Four characters before the heading and the 54 that are kept of it make 58; a longer
            // heading would be cut on the screen.
            EXPECT_LE(l.size(), 58u) << l;
            EXPECT_EQ(l.find('\f', 1), std::string::npos) << l;
        } else {
            // 73 is the width the viewer shows, so a longer line would lose its end.
            EXPECT_LE(l.size(), 73u) << l;
            EXPECT_EQ(l.find('\f'), std::string::npos) << l;
        }
    }

    pc.write_file("C:\\TOOLS\\VOLMETER.HLP", bytes);
    open_help_file();
    ASSERT_EQ(help_file.available, 1);
    // One marker is the closing one and topics count from 0, hence two less than the number of
    // markers.
    EXPECT_EQ(help_file.last_topic, markers - 2);
    EXPECT_GE(help_file.last_topic, 9) << "index, keys, configuration, the four screens and more";

    // Every topic loads, has text, and shows the file's lines uncut.
    bool a_topic_of_several_pages = false;
    std::size_t file_line = 0;
    while (file_line < file_lines.size() && (file_lines[file_line].empty() || file_lines[file_line][0] != '\f')) ++file_line;
    for (int k = 0; k <= help_file.last_topic; ++k) {
        load_help_topic(k);
        EXPECT_FALSE(help_file.heading.empty()) << "topic " << k;
        EXPECT_GE(help_file.page_rows, 1);
        // The table holds pages 0 to 19. A topic whose last page is 19 could have been cut there,
        // so staying below that shows it is complete.
        EXPECT_LT(help_file.last_page, 19) << "topic " << k << " fits its page table";
        if (help_file.last_page > 0) a_topic_of_several_pages = true;
        // file_line stands on the topic's marker line here, which is not part of its text.
        ++file_line; // its marker
        std::vector<std::string> shown;
        for (int p = 0; p <= help_file.last_page; ++p) {
            read_help_page(p);
            EXPECT_GT(help_file.page_lines, 0) << "topic " << k << " page " << p;
            for (const auto& l : page_lines()) shown.push_back(l);
            EXPECT_EQ(has_next_help_page(k, p), p < help_file.last_page);
        }
        for (const auto& l : shown) {
            ASSERT_LT(file_line, file_lines.size());
            std::string expect = file_lines[file_line++];
            // Makes the same replacements as the reader, so that the raw line of the file can be
            // compared with the shown one.
            for (char& c : expect) {
                if (c == '>') c = '\x10';
                if (c == '\x14' || c == '\xFA') c = ' ';
            }
            EXPECT_EQ(l, expect) << "topic " << k;
        }
        ASSERT_LT(file_line, file_lines.size());
        // After the shown lines the next line of the file must be a marker. Anything else would be
        // text that the pages left out.
        EXPECT_EQ(file_lines[file_line][0], '\f') << "topic " << k << " shows all its lines";
    }
    // Makes sure that the real file exercises the change of page at all; with topics of one page
    // each, the loop above would not.
    EXPECT_TRUE(a_topic_of_several_pages);
    // The fixed topics of the program's screens.
    const char* must_mention[] = {"", "F1", "3001", "Sort(..)", "F2", "F3", "ncdu -x"};
    for (int k = 1; k <= 6; ++k) {
        load_help_topic(k);
        std::string all;
        // The word may stand on any page, so the text of all pages is gathered before the search.
        for (int p = 0; p <= help_file.last_page; ++p) {
            read_help_page(p);
            all += help_file.page_text;
        }
        EXPECT_NE(all.find(must_mention[k]), std::string::npos) << "topic " << k;
    }
}

} // namespace
} // namespace vm
