// The command line and the drive-range parser on arbitrary bytes: the words
// of a command tail go through start-up's reading of switches and ranges.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "frame/startup.h"
#include "frame/volmeter.h"
#include "fuzz/fuzz_check.h"
#include "sim/sim_pc.h"
#include "survey/drives.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static vm::SimPC pc;
    pc.events.clear(); // what accumulates would cost a leak check every run
    vm::reset_program_state();
    vm::set_platform(pc);
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> words;
    std::string word;
    for (const char c : text) {
        if (c == ' ') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    if (!word.empty()) words.push_back(word);
    // Whatever the words, the range names drives A..Z and never runs
    // backwards: for the parser alone, from the default range, and for
    // start-up, which first sets the range's end to the drive count.
    const auto range_ok = [] {
        return vm::drive_range.first >= 1 && vm::drive_range.first <= 26 && vm::drive_range.last >= vm::drive_range.first &&
               vm::drive_range.last <= 26;
    };
    vm::parse_drive_range(text);
    FUZZ_CHECK(range_ok());
    vm::reset_program_state();
    vm::start_up(words);
    FUZZ_CHECK(range_ok());
    FUZZ_CHECK(vm::startup_state.config_extension.size() <= 3);
    return 0;
}
