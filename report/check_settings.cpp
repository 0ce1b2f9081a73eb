/*
 * Holds the --check thresholds for the whole program, starting at 80 and 90 percent.
 */
#include "report/check_settings.h"

#include "base/program_state.h"

namespace vm {

VM_PROGRAM_WIDE(CheckSettings, check_settings)

} // namespace vm
