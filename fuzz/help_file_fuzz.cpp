// The help file on arbitrary bytes: the index, every topic, every page.
// A page is at most 20 lines of at most 73 characters, each ended by '~'
// and with no '~' inside; page and row counts stay inside the page table.
// (fuzz_help_viewer pages through such files on the screen.)
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "fuzz/help_setup.h"
#include "interact/help_file.h"
#include "sim/sim_pc.h"

namespace {

vm::SimPC& machine() {
    static vm::SimPC pc;
    static bool ready = false;
    if (!ready) {
        pc.add_drive_bytes(3, 100'000'000, 50'000'000);
        ready = true;
    }
    return pc;
}

void check_page() {
    const vm::HelpFile& hf = vm::help_file;
    FUZZ_CHECK(hf.page_lines >= 0 && hf.page_lines <= vm::kHelpPageLines);
    int lines = 0;
    std::size_t width = 0;
    for (const char c : hf.page_text) {
        if (c == '~') {
            ++lines;
            width = 0;
        } else {
            FUZZ_CHECK(++width <= static_cast<std::size_t>(vm::kHelpLineWidth));
        }
    }
    FUZZ_CHECK(width == 0); // every line ends with its '~'
    FUZZ_CHECK(lines == hf.page_lines);
    FUZZ_CHECK(hf.page_text.size() <= static_cast<std::size_t>(vm::kHelpPageLines * (vm::kHelpLineWidth + 1)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vm::SimPC& pc = machine();
    const vm::fuzz::HelpUnderTest help(pc, data, size);
    vm::HelpFile& hf = vm::help_file;
    if (hf.available == 0) return 0;
    FUZZ_CHECK(hf.last_topic >= 0 && hf.last_topic <= vm::kHelpMarkers - 2);

    for (int topic = 0; topic <= hf.last_topic; ++topic) {
        vm::load_help_topic(topic);
        FUZZ_CHECK(hf.loaded_topic == topic);
        FUZZ_CHECK(hf.heading.size() <= static_cast<std::size_t>(vm::kHelpHeadingWidth));
        FUZZ_CHECK(hf.heading.find('~') == std::string::npos);
        FUZZ_CHECK(hf.last_page >= 0 && hf.last_page < vm::kHelpPages);
        FUZZ_CHECK(hf.page_rows >= 1 && hf.page_rows <= vm::kHelpPageLines);
        for (int page = 0; page <= hf.last_page; ++page) {
            vm::read_help_page(page);
            check_page();
            FUZZ_CHECK(hf.page_lines <= hf.page_rows);
            const bool next = vm::has_next_help_page(topic, page);
            FUZZ_CHECK(!next || page < hf.last_page);
        }
        FUZZ_CHECK(!vm::has_next_help_page(topic, hf.last_page));
    }

    return 0;
}
