// The one way out of the program, and the handler of drives not ready.
#pragma once

namespace vm {

[[noreturn]] void program_exit();
int critical_error_handler(int device_info);

} // namespace vm
