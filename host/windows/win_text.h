// Text at the Windows boundary: the program's UTF-8 and the system's
// UTF-16, and the system's error codes as text and as errno values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vm::win {

// Malformed input becomes U+FFFD; nothing is dropped silently.
std::wstring wide(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// The system's message for an error code, on one line, without its end.
std::string error_text(std::uint32_t code);
// The errno value the core's results use for a Windows error code.
int errno_of(std::uint32_t code);

} // namespace vm::win
