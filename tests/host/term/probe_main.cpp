// The host program with a watcher on its key waits: at every wait it
// writes the cell buffer, as the terminal should show it, to the file named
// by VOLMETER_PROBE_SCREEN ("screen n keys k", 25 lines of UTF-8 text, 25 lines of
// attributes in hex, the blink state), replacing the file whole.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/app.h"
#include "host/term_glyphs.h"
#include "host/terminal.h"

namespace {

void record(const vm::host::HostTerminal& t, const std::string& path) {
    static int count = 0;
    static std::string last;
    const vm::VideoMemory& v = const_cast<vm::host::HostTerminal&>(t).video_memory();
    std::string text;
    for (int y = 0; y < vm::kScreenRows; ++y) {
        for (int x = 0; x < vm::kScreenColumns; ++x) text += vm::host::glyph_utf8(v[static_cast<std::size_t>((y * 80 + x) * 2)]);
        text += '\n';
    }
    for (int y = 0; y < vm::kScreenRows; ++y) {
        for (int x = 0; x < vm::kScreenColumns; ++x) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02X", v[static_cast<std::size_t>((y * 80 + x) * 2 + 1)]);
            text += hex;
        }
        text += '\n';
    }
    text += t.blinking() ? "blink 1\n" : "blink 0\n";
    text += "keys " + std::to_string(t.keys_read()) + "\n";
    if (text == last) return; // a timed wait comes back every second
    last = text;
    const std::string tmp = path + ".tmp";
    if (FILE* f = std::fopen(tmp.c_str(), "wb")) {
        std::fprintf(f, "screen %d\n", ++count);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        std::rename(tmp.c_str(), path.c_str());
    }
}

} // namespace

int main(int argc, char** argv) {
    vm::host::run_host(argc, argv, [](vm::host::HostTerminal& t) {
        const char* p = std::getenv("VOLMETER_PROBE_SCREEN");
        if (p == nullptr || *p == '\0') return;
        const std::string path = p;
        t.on_key_wait = [&t, path] { record(t, path); };
    });
}
