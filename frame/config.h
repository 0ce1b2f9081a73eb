// The numbered-key configuration file.
#pragma once

#include <string>

namespace vm {

void load_config();

// The configuration file's name: "VOLMETER.CFG", or the extension /G names.
std::string config_file_name();

} // namespace vm
