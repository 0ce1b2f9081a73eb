#include "textwin/field.h"

namespace vm {
// Placeholder until the field editor lands.
int edit_field(const FieldSpec&, std::string&) { return 100; }
} // namespace vm
