// The one way out of the program, and the handler of drives not ready.
#pragma once

namespace vm {

// Exit codes: 0 done (the screen stored, for /A); 1 nothing stored; 2 a
// bad command line or setting (the host refuses it before the screen);
// 3 stored, but a drive or file that did not answer was left out; 128 + n
// after signal n.
inline constexpr int kExitNotStored = 1;
inline constexpr int kExitLeftOut = 3;

// An unattended run that left something out ends with kExitLeftOut
// instead of 0, after saying what on standard error.
[[noreturn]] void program_exit(int exit_code = 0);
int critical_error_handler(int device_info);

} // namespace vm
