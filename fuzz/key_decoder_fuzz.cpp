// The terminal key decoder on arbitrary bytes, as the terminal feeds it: a
// key is a byte or an extended scan code, every answer but "wait for
// more" consumes at least one byte and no more than it was given, and
// once the escape delay has passed nothing waits.
//
// The first byte picks the set-up: bit 0 UTF-8 or Latin-1, bits 1-2 the
// key table (none, xterm's terminfo, the Linux console's, or sequences
// taken from the input up to the first FFh).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "host/linux/term/key_decoder.h"
#include "host/linux/term/term_writer.h"

using vm::host::Decoded;
using vm::host::KeyTable;

namespace {

KeyTable table_of(const char* term) {
    if (!vm::host::setup_terminfo(STDERR_FILENO, term)) return {};
    return vm::host::terminfo_key_table();
}

void check_key(int key) { FUZZ_CHECK((key >= 0 && key <= 0xFF) || (key > vm::host::kExtended && key <= vm::host::kExtended + 0xFF)); }

// The whole input, fed in pieces of the given size as reads would bring it.
void feed(std::string_view input, std::size_t piece, const KeyTable& table, bool utf8) {
    std::string pending;
    std::size_t next = 0;
    while (next < input.size() || !pending.empty()) {
        const bool more = next < input.size();
        if (more) {
            pending.append(input.substr(next, piece));
            next += piece;
        }
        const bool at_end = next >= input.size();
        while (!pending.empty()) {
            const Decoded d = vm::host::decode_key(pending, table, at_end, utf8);
            if (d.status == Decoded::Status::incomplete) {
                FUZZ_CHECK(!at_end);
                FUZZ_CHECK(d.used == 0);
                break;
            }
            FUZZ_CHECK(d.used >= 1 && d.used <= pending.size());
            if (d.status == Decoded::Status::key) check_key(d.key);
            pending.erase(0, d.used);
        }
        if (!more) FUZZ_CHECK(pending.empty());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const KeyTable xterm = table_of("xterm-256color");
    static const KeyTable linux_console = table_of("linux");
    if (size == 0) return 0;
    std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const bool utf8 = (data[0] & 1) != 0;
    KeyTable custom;
    const KeyTable* table = nullptr;
    static const KeyTable none;
    switch ((data[0] >> 1) & 3) {
    case 0: table = &none; break;
    case 1: table = &xterm; break;
    case 2: table = &linux_console; break;
    default: {
        const std::size_t cut = input.find('\xFF');
        std::string_view defs = input.substr(0, cut);
        input = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
        int key = vm::host::kExtended + 59;
        while (!defs.empty()) {
            const std::size_t sep = defs.find('\0');
            custom.add(defs.substr(0, sep), key++ & 0x1FF);
            defs = sep == std::string_view::npos ? std::string_view() : defs.substr(sep + 1);
        }
        table = &custom;
        break;
    }
    }
    feed(input, input.size() + 1, *table, utf8);
    feed(input, 1, *table, utf8);
    feed(input, 3, *table, utf8);
    return 0;
}
