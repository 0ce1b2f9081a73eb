// Makes the help file: UTF-8 with LF line ends in the repository, CP437
// with CR LF for the program. A character without a CP437 form is an error.
// What follows the end marker (the last line that begins with a form
// feed) is the manual page's own text: it stays out of the help file.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "base/cp437.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: mkhelp SOURCE.txt OUTPUT.HLP\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "mkhelp: cannot read " << argv[1] << "\n";
        return 1;
    }
    std::vector<std::string> lines;
    std::size_t help_lines = 0; // through the end marker
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        if (line.starts_with('\f')) help_lines = lines.size();
    }
    if (help_lines == 0) help_lines = lines.size();
    std::ostringstream out;
    for (std::size_t number = 1; number <= help_lines; ++number) {
        const std::string& line = lines[number - 1];
        std::size_t i = 0;
        std::string bytes;
        while (i < line.size()) {
            const char32_t cp = vm::utf8_decode(line, i);
            const int b = cp == 0xFFFFFFFF ? -1 : vm::cp437_from_unicode(cp);
            if (b < 0) {
                std::cerr << argv[1] << ":" << number << ": character without a code page 437 form\n";
                return 1;
            }
            bytes.push_back(static_cast<char>(b));
        }
        out << bytes << "\r\n";
    }
    std::ofstream o(argv[2], std::ios::binary | std::ios::trunc);
    o << out.str();
    return o ? 0 : 1;
}
