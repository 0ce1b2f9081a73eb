// Prints the cell-width tables of base/unicode_width.h from this C
// library's wcwidth in a UTF-8 locale, so that the core measures text as
// the terminal will show it:
//   g++ -O2 tools/mkwidths.cpp -o mkwidths && ./mkwidths > base/unicode_width.h
#include <clocale>
#include <cstdio>
#include <cwchar>
#include <gnu/libc-version.h>

namespace {

void ranges(const char* name, int want) {
    std::printf("inline constexpr WidthRange %s[] = {\n", name);
    long start = -1;
    int n = 0;
    for (long cp = 0x80; cp <= 0x110000; ++cp) {
        const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
        const bool match = cp < 0x110000 && !surrogate && wcwidth(static_cast<wchar_t>(cp)) == want;
        if (match && start < 0) start = cp;
        if (!match && start >= 0) {
            std::printf("%s{0x%lX, 0x%lX},", n % 4 == 0 ? "    " : " ", start, cp - 1);
            if (++n % 4 == 0) std::printf("\n");
            start = -1;
        }
    }
    std::printf("%s};\n", n % 4 == 0 ? "" : "\n");
}

} // namespace

int main() {
    std::setlocale(LC_ALL, "C.UTF-8");
    std::printf("// Cells a code point takes, as glibc %s's wcwidth gives them (made by\n"
                "// tools/mkwidths.cpp): the ranges of two cells and of none, sorted.\n"
                "#pragma once\n\nnamespace vm {\n\nstruct WidthRange {\n    char32_t first, last;\n};\n\n",
                gnu_get_libc_version());
    ranges("kWideRanges", 2);
    std::printf("\n");
    ranges("kZeroRanges", 0);
    std::printf("\n} // namespace vm\n");
}
