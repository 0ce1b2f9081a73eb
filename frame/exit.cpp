#include "frame/exit.h"

#include <string>

#include "frame/main_screen.h"
#include "frame/notice_report.h"
#include "base/platform.h"
#include "frame/startup.h"
#include "interact/keyboard.h"
#include "interact/message.h"
#include "textwin/console.h"
#include "base/cp437.h"
#include "textwin/screen.h"

namespace vm {

namespace {
constexpr auto kPrompt = cp437(" xxxxxxx NOT READY. ║ [R]etry │ [A]bort │");
static_assert(kPrompt.size() == 41);
constexpr char kDiskLabel[] = "    DISK";
constexpr char kPrinterLabel[] = " PRINTER";
constexpr int kPromptAttr = 0x4F; // bright white on red
constexpr int kRetry = 1;
constexpr int kFail = 3;
} // namespace

void program_exit(int exit_code) {
    // Nobody saw the screen: what was left out is said on standard error,
    // and a run that went on without it does not end as a full success.
    if (unattended() && report_notices() && exit_code == 0) exit_code = kExitLeftOut;
    console_clear();
    // Other programs expect attribute bit 7 to blink.
    if (startup_state.video_mode != 3) enable_blinking();
    set_cursor_shape(1);
    platform().terminate(exit_code);
}

int critical_error_handler(int device_info) {
    // Unattended, nobody can make the device ready: the call fails and the
    // run goes on without it.
    if (startup_state.batch_store) {
        ++notice_state.fail_answers;
        return kFail;
    }
    std::string prompt = kPrompt.str();
    overlay_text(prompt, (device_info & 0x80) ? kPrinterLabel : kDiskLabel);

    save_status_line();
    write_string(1, 25, prompt);
    for (int x = 1; x <= 79; ++x) write_attr_raw(x, 25, kPromptAttr);
    platform().tones(1193181 / 2000, 50, 2, 300);

    Platform& p = platform();
    int key = p.read_key();
    // An extended key retries like any other; its code is taken too so
    // that it does not turn up later as a character.
    if (key == 0 && p.read_key() < 0) key = -1;
    restore_status_line();
    if (key < 0) {
        // No keyboard: nobody can make the device ready either.
        notice_state.no_keyboard = true;
        ++notice_state.fail_answers;
        return kFail;
    }
    if ((key & 0xDF) == 'A') program_exit(0);
    return kRetry;
}

} // namespace vm
