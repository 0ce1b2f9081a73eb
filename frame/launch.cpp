#include "frame/launch.h"

namespace vm {
// Placeholder until the file search lands.
LaunchState launch_state;
void reset_launch_state() {
    launch_state = LaunchState{};
    launch_state.not_present_message = " *            not present ~";
}
int find_program_file(std::string_view) { return 0; }
bool launch_companion(int) { return false; }
} // namespace vm
