#include "textwin/kit_input.h"

namespace vm {

namespace {
// Wiring, not state: set once as the keyboard's file is initialised.
KitInput input;
} // namespace

void set_kit_input(KitInput in) { input = in; }

KitKey kit_get_key() {
    if (input.get_key == nullptr) return KitKey{0, 0, true};
    return input.get_key();
}

void kit_beep() {
    if (input.beep != nullptr) input.beep();
}

} // namespace vm
