#include "frame/exit.h"

#include "frame/platform.h"

namespace vm {
// Placeholder until exit and critical errors land.
void program_exit() { platform().terminate(0); }
int critical_error_handler(int) { return 1; }
} // namespace vm
