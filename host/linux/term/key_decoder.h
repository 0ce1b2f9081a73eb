// Bytes from the terminal turned into the keys of the DOS keyboard.
//
// A key is its ASCII code (0-255), or an extended key as kExtended plus
// its scan code (kExtended + 72 is Up); the terminal hands the latter to
// the program as 0 followed by the scan code.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vm::host {

inline constexpr int kExtended = 0x100;

// The terminal's own sequences for keys, longest match first.
struct KeyTable {
    struct Entry {
        std::string bytes;
        int key;
    };
    std::vector<Entry> entries;

    void add(std::string_view bytes, int key);
};

// The sequences of the current terminal's terminfo entry (setupterm must
// have run), including the extended names of modified keys.
KeyTable terminfo_key_table();

struct Decoded {
    enum class Status {
        key,        // `used` bytes make the key `key`
        nothing,    // `used` bytes make no key (an unknown sequence, a lone byte)
        incomplete, // the bytes begin a sequence; wait for more
    };
    Status status = Status::incomplete;
    std::size_t used = 0;
    int key = 0;
};

// Decodes the first key of input. at_end: no more bytes follow soon (the
// escape delay has passed), so a prefix is taken for what it is: a lone
// Esc is the Esc key. utf8: bytes above 7Fh are UTF-8, else Latin-1.
Decoded decode_key(std::string_view input, const KeyTable& table, bool at_end, bool utf8);

} // namespace vm::host
