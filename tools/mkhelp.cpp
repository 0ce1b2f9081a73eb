// Makes the help file: UTF-8 with LF line ends in the repository, CP437
// with CR LF for the program. A character without a CP437 form is an error.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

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
    std::ostringstream out;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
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
