// The notices of a run said: in a message box on the screen, or on
// standard error when nobody watches.
#pragma once

#include "base/notices.h"

namespace vm {

// The host's notices taken into the core's list.
void take_system_notices();
// Whether nobody can answer a prompt: a batch store (/A), or no keyboard.
bool unattended();
// Shows what is new in a message box that goes after a while; a function
// or cursor key that closes it is done as well.
void show_notices();
// Every line not yet said on standard error; true when anything was left
// out in this run.
bool report_notices();

} // namespace vm
