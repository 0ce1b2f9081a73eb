// The numbered-key configuration file.
#pragma once

namespace vm {

void load_config();

} // namespace vm
