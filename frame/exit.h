// The one way out of the program, and the handler of drives not ready.
#pragma once

namespace vm {

// exit_code is 0 but for a batch store (/A) that could not store the
// screen: that must not look like success to whoever started it.
[[noreturn]] void program_exit(int exit_code = 0);
int critical_error_handler(int device_info);

} // namespace vm
