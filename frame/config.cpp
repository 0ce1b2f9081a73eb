#include "frame/config.h"

namespace vm {
// Placeholder until the configuration file lands.
void load_config() {}
} // namespace vm
