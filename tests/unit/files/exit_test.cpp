// The way out of the program, and the prompt for a drive that is not ready.
#include <gtest/gtest.h>

#include <string>

#include "frame/exit.h"
#include "frame/startup.h"
#include "frame/volmeter.h"
#include "interact/keyboard.h"
#include "sim/sim_pc.h"
#include "survey/drives.h"
#include "tests/unit/screen_compare.h"
#include "textwin/console.h"
#include "base/cp437.h"
#include "textwin/popup.h"
#include "textwin/screen.h"

namespace vm {
namespace {

// The tests let a simulated drive refuse to answer and follow the prompt, the retry and the end of
// the program. Keys are queued beforehand, and the on_wait hook looks at the screen at the moment
// the program waits for one. The handler's result steers the survey: 1 tries again and 3 fails the
// call, while an abort leaves through SimExit, which the fixture's ends() turns into a result. The
// early tests call single functions on a prepared screen; the batch tests run the whole program on
// a PC of their own.
const std::string kDiskPrompt = utf8_from_cp437(cp437("    DISK NOT READY. ║ [R]etry │ [A]bort │").str());

class ExitTest : public ::testing::Test {
protected:
    // Builds the screen as it stands when a drive fails in mid-run: coloured, with a status line
    // in row 25 that the prompt has to cover and later give back.
    void SetUp() override {
        reset_program_state();
        set_platform(pc);
        pc.add_drive_bytes(1, 1457664, 1000448);
        pc.add_drive_bytes(3, 100 * 1024 * 1024, 50 * 1024 * 1024);
        PopupWindow init;
        startup_state.video_mode = static_cast<std::int16_t>(popup(-7, init, "", ""));
        // The abort test expects blinking to be on again at the end, which means something only if
        // it was switched away from here.
        enable_bright_backgrounds();
        console_set_attr(0x1E);
        console_clear();
        draw_status_line("F1-Help F2-Range");
        // Row 25, column 80 gets a star in its own colour. The prompt may use only columns 1 to
        // 79, so the star must survive it.
        pc.video[(24 * 80 + 79) * 2] = '*';
        pc.video[(24 * 80 + 79) * 2 + 1] = 0x0F;
        // Registers the handler with the simulated system, which calls it when a drive is not
        // ready.
        pc.set_critical_error_handler(&critical_error_handler);
    }
    // Runs f; true when the program ended, with its exit code in code.
    template <typename F>
    bool ends(F f, int& code) {
        // The simulator reports the end of the program by throwing SimExit. If f returns normally,
        // code is left as it was, so callers start it at -1.
        try {
            f();
        } catch (const SimExit& e) {
            code = e.code;
            return true;
        }
        return false;
    }
    SimPC pc;
};

TEST_F(ExitTest, RetryUntilTheDriveAnswers) {
    drive_range.first = 1;
    drive_range.last = 3;
    pc.drives[1].not_ready_attempts = 2; // no diskette for two tries
    const std::string status_before = pc.row_text(25);
    // split_rows counts from 0, so index 24 is row 25. Text and colours are both kept, to compare
    // after the retries.
    std::string status_attrs_before = test::split_rows(pc.attr_text())[24];
    int prompts = 0;
    pc.on_wait = [&](SimPC& m) {
        ++prompts;
        // The prompt takes 41 columns and 38 blanks fill it up to column 79; the star follows in
        // column 80.
        EXPECT_EQ(test::rstrip(m.row_text(25)), kDiskPrompt.substr(0, kDiskPrompt.size()) + std::string(38, ' ') + "*");
        for (int x = 1; x <= 79; ++x) EXPECT_EQ(m.attr_at(x, 25), 0x4F) << x;
        EXPECT_EQ(m.attr_at(80, 25), 0x0F);
        // The beeps add up over the run: 2 at the first prompt, 4 at the second.
        EXPECT_EQ(m.beeps(), 2 * prompts);
    };
    pc.key('R');
    pc.key('\r'); // any key but A retries
    read_drive_data();
    EXPECT_EQ(prompts, 2);
    EXPECT_EQ(pc.keys_left(), 0u);
    EXPECT_TRUE(drive_present(1)) << "the survey went on with A: present";
    EXPECT_TRUE(drive_present(3));
    EXPECT_EQ(pc.row_text(25), status_before) << "row 25 as before the error";
    EXPECT_EQ(test::split_rows(pc.attr_text())[24], status_attrs_before);
    // The depth is back at 0, so each status line that was put aside for a prompt has been
    // restored.
    EXPECT_EQ(status_line.depth, 0);
    // Two beeps, each followed by a pause of 300 ms.
    int pauses = 0;
    // The comparison adds 1 for a match and 0 otherwise. Two prompts with two beeps each give the
    // 4 pauses expected.
    for (const auto& e : pc.events) pauses += e.what == "pause 300";
    EXPECT_EQ(pauses, 4);
}

TEST_F(ExitTest, AbortEndsTheProgramCleanly) {
    drive_range.first = 1;
    drive_range.last = 3;
    // -1 means that the drive never answers, so only the abort can end this survey.
    pc.drives[1].not_ready_attempts = -1;
    pc.key('a');
    int code = -1;
    ASSERT_TRUE(ends([] { read_drive_data(); }, code));
    EXPECT_EQ(code, 0);
    std::string blank;
    for (int y = 1; y <= 25; ++y) blank += "\n";
    EXPECT_TRUE(test::screen_is(pc, blank));
    // The two opposite corners show that the whole screen, including the star's cell, was cleared
    // in the console's colour.
    EXPECT_EQ(pc.attr_at(1, 1), console_state.attr);
    EXPECT_EQ(pc.attr_at(80, 25), console_state.attr);
    EXPECT_EQ(pc.cursor_start, 6);
    EXPECT_EQ(pc.cursor_end, 7);
    EXPECT_TRUE(pc.blinking);
}

TEST_F(ExitTest, ExitRestoresBlinkingExceptInModeThree) {
    for (int mode : {0, 3, 7}) {
        startup_state.video_mode = static_cast<std::int16_t>(mode);
        screen_state.display_class = static_cast<std::int16_t>(mode);
        // Blinking starts switched off, so it is on afterwards only if the exit turned it on. In
        // mode 3 it must stay off.
        pc.blinking = false;
        pc.events.clear();
        set_cursor_shape(0);
        int code = -1;
        ASSERT_TRUE(ends([] { program_exit(); }, code));
        EXPECT_EQ(code, 0);
        EXPECT_EQ(pc.blinking, mode != 3) << mode;
        // The cursor's lines depend on the mode: 0x0B to 0x0C in mode 0, 6 to 7 in modes 3 and 7.
        EXPECT_EQ(pc.cursor_start, mode == 0 ? 0x0B : 6) << mode;
        EXPECT_EQ(pc.cursor_end, mode == 0 ? 0x0C : 7) << mode;
    }
}

TEST_F(ExitTest, PromptLabelsAndKeys) {
    const std::string printer = utf8_from_cp437(cp437(" PRINTER NOT READY. ║ [R]etry │ [A]bort │").str());
    struct Case {
        // The bit 0x80 chooses the label: 0x00 names the disk, while 0x80 and 0x81 name the
        // printer.
        int device_info;
        std::vector<int> keys;
        bool ends;
        const std::string* label;
    } cases[] = {
        {0x00, {'r'}, false, &kDiskPrompt},
        {0x80, {'R'}, false, &printer},
        {0x81, {'x'}, false, &printer},
        {0x00, {0, scan::F2}, false, &kDiskPrompt}, // an extended key retries; both bytes taken
        {0x00, {'A'}, true, &kDiskPrompt},
        {0x80, {'a'}, true, &printer},
        {0x00, {}, false, &kDiskPrompt}, // no keyboard left: the call fails, the run goes on
    };
    for (const auto& c : cases) {
        console_set_attr(0x1E);
        // The row before may have ended the program and cleared the screen, so the status line is
        // drawn again for each row.
        draw_status_line("F1-Help F2-Range");
        for (int k : c.keys) pc.key(k);
        std::string shown;
        pc.on_wait = [&shown](SimPC& m) {
            // Keeps only the first screen seen, which is the one with the prompt.
            if (shown.empty()) shown = m.row_text(25);
        };
        int code = -1;
        int result = 0;
        const bool ended = ends([&] { result = critical_error_handler(c.device_info); }, code);
        EXPECT_EQ(ended, c.ends) << c.device_info;
        if (!ended) {
            // 1 asks for another try; 3 fails the call, as there was no key to read.
            EXPECT_EQ(result, c.keys.empty() ? 3 : 1);
        } else {
            EXPECT_EQ(code, 0);
        }
        EXPECT_EQ(shown.rfind(*c.label, 0), 0u) << shown;
        // For the F2 row this proves that the scan code after the 0 was taken too, and will not be
        // read as the next answer.
        EXPECT_EQ(pc.keys_left(), 0u);
        // An abort leaves the handler by an exception, so the depth is put back by hand for the
        // next row.
        status_line.depth = 0;
    }
}

TEST_F(ExitTest, UnattendedBatchRunNeverHangs) {
    // /A without a terminal, with a drive that never answers.
    SimPC fresh;
    fresh.add_drive_bytes(1, 1457664, 1000448);
    fresh.add_drive_bytes(3, 100 * 1024 * 1024, 50 * 1024 * 1024);
    fresh.drives[1].not_ready_attempts = -1;
    fresh.set_read_only_directory("C:\\TOOLS", false);
    // Nobody can answer: the drive is left out without a prompt, the rest
    // is stored, and standard error and the exit code say so.
    EXPECT_EQ(run_volmeter(fresh, {"/A", "A-C"}), 3);
    // One error and one answer of 3: the drive is asked once and not tried again.
    EXPECT_EQ(fresh.critical_errors, 1);
    EXPECT_EQ(fresh.handler_answers, std::vector<int>{3});
    EXPECT_EQ(fresh.read_file("C:\\TOOLS\\VOLMETER.dat").size(), 24u * 81u);
    EXPECT_EQ(fresh.error_lines, std::vector<std::string>{"A: A:\\ left out: not ready"});
    // What the system passed over is said there too; it leaves nothing out.
    SimPC noticed;
    noticed.add_drive_bytes(3, 100 * 1024 * 1024, 50 * 1024 * 1024);
    noticed.set_read_only_directory("C:\\TOOLS", false);
    noticed.notices.push_back({"a file passed over", false});
    // The flag of a notice decides the exit code: false is only reported and gives 0, true means
    // something was left out and gives 3.
    EXPECT_EQ(run_volmeter(noticed, {"/A"}), 0);
    EXPECT_EQ(noticed.error_lines, std::vector<std::string>{"a file passed over"});
    noticed.notices.push_back({"a folder that did not answer", true});
    noticed.error_lines.clear();
    EXPECT_EQ(run_volmeter(noticed, {"/A"}), 3);
    // Only the new line appears, so the notice of the first run was used up there and is not
    // repeated.
    EXPECT_EQ(noticed.error_lines, std::vector<std::string>{"a folder that did not answer"});
    // Interactively, A is the user's own choice: exit code 0.
    SimPC interactive;
    interactive.add_drive_bytes(1, 1457664, 1000448);
    interactive.drives[1].not_ready_attempts = -1;
    interactive.key(' '); // for the notice of the missing help file
    interactive.key('a');
    EXPECT_EQ(run_volmeter(interactive, {"A-C"}), 0);
    // The abort ends the program inside the handler, which therefore never returns an answer to
    // record.
    EXPECT_EQ(interactive.handler_answers, std::vector<int>{});
}

TEST_F(ExitTest, BatchStoreThatCannotBeWrittenEndsWithOne) {
    SimPC fresh;
    fresh.add_drive_bytes(3, 100 * 1024 * 1024, 50 * 1024 * 1024);
    fresh.set_read_only_directory("C:\\TOOLS", true);
    EXPECT_EQ(run_volmeter(fresh, {"/A"}), 1);
    // The same PC runs again with the directory now writable, so the exit code of 1 came from the
    // failed write alone.
    fresh.set_read_only_directory("C:\\TOOLS", false);
    EXPECT_EQ(run_volmeter(fresh, {"/A"}), 0);
    EXPECT_EQ(fresh.read_file("C:\\TOOLS\\VOLMETER.dat").size(), 24u * 81u);
}

} // namespace
} // namespace vm
