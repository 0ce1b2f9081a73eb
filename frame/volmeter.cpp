/*
 * Runs the whole program on a given platform and can put its global state back for another run.
 * Both volmeter_main forms end in the one taking Options, which goes from start-up to the help
 * file, the drive survey and the main loop.
 */
#include "frame/volmeter.h"

#include "display/panels.h"
#include "display/history_window.h"
#include "frame/colors.h"
#include "frame/drive_lines.h"
#include "frame/launch.h"
#include "frame/main_loop.h"
#include "frame/main_screen.h"
#include "frame/notices.h"
#include "frame/startup.h"
#include "interact/help_file.h"
#include "interact/help_viewer.h"
#include "interact/keyboard.h"
#include "interact/message.h"
#include "report/check_settings.h"
#include "report/drive_history.h"
#include "survey/drives.h"
#include "textwin/console.h"
#include "textwin/popup.h"
#include "textwin/screen.h"

namespace vm {

// State missing from this list would leak from one run into the next in the same process.
void reset_program_state() {
    reset_screen_state();
    reset_console_state();
    reset_popup_kit();
    reset_survey_state();
    reset_store_state();
    reset_color_scheme();
    reset_startup_state();
    reset_launch_state();
    reset_main_screen();
    reset_drive_lines();
    reset_main_loop_state();
    reset_keyboard_state();
    reset_message_state();
    reset_help_file();
    reset_help_viewer();
    reset_notices();
    reset_check_settings();
    reset_history_cache();
    reset_history_window();
}

void volmeter_main(Platform& p, const std::vector<std::string>& arguments) {
    Options options;
    options.design_arguments = arguments;
    volmeter_main(p, options);
}

void volmeter_main(Platform& p, const Options& options) {
    set_platform(p);
    std::string& version = main_screen.version_text;
    // substr throws when it starts past the end, so a shorter text is left as it is.
    if (version.size() > 19) {
        std::string tail = version.substr(19);
        overlay_text(tail, "1.01");
        version.replace(19, tail.size(), tail);
    }
    start_up(options.design_arguments, options.path_drives);
    open_help_file();
    read_drive_data();
    // Must not return, since volmeter_main is declared [[noreturn]].
    main_loop();
}

} // namespace vm
