// The keys and the beep of the window kit's own waits (its error notice
// and the field editor). The keyboard is a layer above the kit: it hands
// its reader in as the program starts, so the kit never calls up into it.
#pragma once

namespace vm {

struct KitKey {
    int key = 0;        // what get_key returned: the character, 0 for an extended key
    int scan = 0;       // the extended key's code
    bool ended = false; // no key will ever come
};

struct KitInput {
    KitKey (*get_key)() = nullptr;
    void (*beep)() = nullptr;
};

void set_kit_input(KitInput input);
// One key as the keyboard reads it (with its time-out and F1); ended when
// no keyboard has been handed in.
KitKey kit_get_key();
void kit_beep();

} // namespace vm
