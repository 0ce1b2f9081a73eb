// The companion's launch: the file the search found, started by
// CreateProcessW itself (no command interpreter ever sees the words), in
// the selected drive's root, with the console its own meanwhile.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vm::win {

// One argument as the C runtime's parser (and CommandLineToArgvW) reads
// it back: quoted where it holds a blank, a tab or a quote, or is empty;
// backslashes doubled only before a quote.
std::string quote_argument(const std::string& arg);
// The command line of a program and its arguments.
std::string command_line(const std::string& program, const std::vector<std::string>& arguments);

// Starts file in directory and waits for it: its exit code, or -1 with the
// system's error in error.
int run_and_wait(const std::string& file, const std::vector<std::string>& arguments, const std::string& directory,
                 std::uint32_t& error);

} // namespace vm::win
