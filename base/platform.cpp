#include "base/platform.h"

namespace vm {

namespace {
Platform* the_platform = nullptr;
}

Platform& platform() { return *the_platform; }
void set_platform(Platform& p) { the_platform = &p; }

} // namespace vm
