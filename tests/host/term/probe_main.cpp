// The host program with a watcher on its key waits: at every wait it
// writes the cell buffer, as the terminal should show it, to the file named
// by VOLMETER_PROBE_SCREEN ("screen n keys k", 25 lines of UTF-8 text, 25 lines of
// attributes in hex, the blink state, the keys read, whether the output is
// blocking, and the 25 lines again as a terminal in ASCII shows them),
// replacing the file whole.
//
// VOLMETER_PROBE_SIDE names a file of lines for beside the screen, the
// marked one moving down one line per key read. VOLMETER_PROBE_FAULT=
// stack overflows the stack at the first key wait.
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/linux/app.h"
#include "host/linux/term/term_glyphs.h"
#include "host/linux/term/terminal.h"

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
    const int flags = fcntl(STDOUT_FILENO, F_GETFL);
    text += std::string("output ") + (flags >= 0 && (flags & O_NONBLOCK) ? "nonblocking" : "blocking") + "\n";
    for (int y = 0; y < vm::kScreenRows; ++y) {
        for (int x = 0; x < vm::kScreenColumns; ++x) text += vm::host::glyph_ascii(v[static_cast<std::size_t>((y * 80 + x) * 2)]);
        text += '\n';
    }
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

std::vector<std::string> read_lines(const char* path) {
    std::vector<std::string> out;
    FILE* f = path != nullptr ? std::fopen(path, "rb") : nullptr;
    if (f == nullptr) return out;
    std::string line;
    for (int c; (c = std::fgetc(f)) != EOF;) {
        if (c == '\n') {
            out.push_back(line);
            line.clear();
        } else {
            line.push_back(static_cast<char>(c));
        }
    }
    std::fclose(f);
    return out;
}

// Deep enough to pass any stack limit; the buffer keeps each frame real.
// The limit is never reached; it is there for the compiler's sake.
int overflow(long depth) {
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    if (depth > (1L << 40)) return frame[0];
    return overflow(depth + 1) + frame[0];
}

} // namespace

int main(int argc, char** argv) {
    vm::host::run_host(argc, argv, [](vm::host::HostTerminal& t) {
        const char* p = std::getenv("VOLMETER_PROBE_SCREEN");
        const char* side = std::getenv("VOLMETER_PROBE_SIDE");
        const char* fault = std::getenv("VOLMETER_PROBE_FAULT");
        const std::string path = p != nullptr ? p : "";
        const std::vector<std::string> lines = read_lines(side);
        const bool stack_fault = fault != nullptr && std::string(fault) == "stack";
        t.on_key_wait = [&t, path, lines, stack_fault] {
            if (stack_fault) overflow(0);
            if (!lines.empty()) t.set_side_lines(lines, static_cast<int>(t.keys_read() % lines.size()));
            if (!path.empty()) record(t, path);
        };
    });
}
