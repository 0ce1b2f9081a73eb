#include "interact/help_file.h"

namespace vm {
// Placeholder until the help file reader lands.
HelpFile help_file;
void reset_help_file() { help_file = HelpFile{}; }
void open_help_file() {}
void load_help_topic(int) {}
PageEnd read_help_page(int) { return PageEnd::end_of_topic; }
bool has_next_help_page(int, int) { return false; }
} // namespace vm
