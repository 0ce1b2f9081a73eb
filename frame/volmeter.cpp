#include "frame/volmeter.h"

#include <cerrno>

#include "base/notices.h"
#include "frame/main_loop.h"
#include "frame/main_screen.h"
#include "frame/startup.h"
#include "base/places.h"
#include "interact/help_file.h"
#include "survey/drives.h"

namespace vm {


void volmeter_main(Platform& p, const std::vector<std::string>& arguments) {
    Options options;
    options.design_arguments = arguments;
    volmeter_main(p, options);
}

void volmeter_main(Platform& p, const Options& options) {
    set_platform(p);
    // Nothing is drawn before the source of the drives has answered.
    if (std::string why; const int e = p.use_source(options.source, why)) {
        p.error_line(why);
        p.terminate(e == EINVAL ? 2 : 1);
    }
    name_state_folder(options.state_dir);
    std::string& version = main_screen.version_text;
    if (version.size() > 19) {
        std::string tail = version.substr(19);
        overlay_text(tail, "1.01");
        version.replace(19, tail.size(), tail);
    }
    start_up(options.design_arguments, options.path_drives);
    // The screen shows lettered drives only.
    for (const PathFilesystem& path : options.paths) {
        if (path.letter == 0) {
            add_notice(path.argument + " is on " + path.mount +
                           ", a filesystem without a drive letter: not on the screen (volmeter --json " + path.argument +
                           " reports it)",
                       false);
        }
    }
    // A batch store shows no help and waits for no key: its file is not
    // wanted, nor the message box that it is missing.
    if (!startup_state.batch_store) open_help_file();
    // A fleet's totals are the fleet's, past the 24 letters too.
    drive_range.totals_of_all = !options.source.url.empty();
    read_drive_data();
    main_loop();
}

} // namespace vm
