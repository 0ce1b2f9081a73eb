/*
 * Answers each call at once without touching a terminal: read_key gives -1, key_waiting gives
 * false and wait_for_key returns KeyWait::ended whatever time it is given, so a caller waiting for
 * input is never held up.
 */
#include "host/terminal.h"

namespace vm::host {
// Placeholder until the terminal lands: headless, input at its end.
void HostTerminal::open() {}
void HostTerminal::close() {}
void HostTerminal::flush() {}
void HostTerminal::suspend() {}
void HostTerminal::resume() {}
int HostTerminal::read_key() { return -1; }
bool HostTerminal::key_waiting() { return false; }
KeyWait HostTerminal::wait_for_key(int) { return KeyWait::ended; }
void HostTerminal::set_cursor_position(int, int) {}
void HostTerminal::set_cursor_lines(int, int) {}
void HostTerminal::set_blinking(bool) {}
std::uint16_t HostTerminal::equipment_word() { return 0x20; }
bool HostTerminal::ega_answered() { return true; }
void HostTerminal::bell() {}
} // namespace vm::host
