// Text from outside (mount points, device names, labels) made safe to send
// to a terminal and cut to the columns it may take.
#pragma once

#include <string>
#include <string_view>

namespace vm::host {

// utf8 as it may be shown in at most width columns: control characters
// and broken UTF-8 become '?' (so no byte of it can act as an escape
// sequence), and so does every non-ASCII character on a terminal without
// UTF-8; the cut falls by display width, never inside a character. used
// gets the columns the result takes.
std::string fit_to_width(std::string_view utf8, int width, bool utf8_terminal, int& used);

} // namespace vm::host
