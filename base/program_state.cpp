#include "base/program_state.h"

#include <vector>

namespace vm {

namespace {
// Built on first use: registrations run during static initialisation, in
// whatever order the files are initialised.
std::vector<ResetFunction>& resets() {
    static std::vector<ResetFunction> list;
    return list;
}
} // namespace

bool register_program_reset(ResetFunction reset) {
    resets().push_back(reset);
    return true;
}

void reset_program_state() {
    for (const ResetFunction r : resets()) r();
}

} // namespace vm
