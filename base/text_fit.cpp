#include "base/text_fit.h"

#include <algorithm>
#include <vector>

#include "base/cp437.h"

namespace vm {

namespace {

struct Range {
    char32_t first, last;
};

// Wide (W and F in Unicode's East Asian Width) ranges that matter for names.
constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},   {0x2E80, 0x303E},
    {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xA960, 0xA97F},
    {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},
    {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};
// Combining marks and other characters that take no cell of their own.
constexpr Range kZero[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F},
    {0xFE20, 0xFE2F},
};

bool in(const Range* begin, const Range* end, char32_t cp) {
    return std::any_of(begin, end, [cp](const Range& r) { return cp >= r.first && cp <= r.last; });
}

// A text cut into its characters: the bytes of each and the cells it takes.
struct Piece {
    std::string_view bytes;
    std::size_t cells;
};

std::vector<Piece> pieces(std::string_view text, bool utf8) {
    std::vector<Piece> out;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        std::size_t cells = 1;
        if (utf8) {
            const char32_t cp = utf8_decode(text, i);
            if (cp != 0xFFFFFFFF) cells = static_cast<std::size_t>(code_point_width(cp));
            if (i <= start) i = start + 1;
        } else {
            ++i;
        }
        out.push_back({text.substr(start, i - start), cells});
    }
    return out;
}

std::size_t cells_of(const std::vector<Piece>& ps, std::size_t from, std::size_t to) {
    std::size_t n = 0;
    for (std::size_t k = from; k < to; ++k) n += ps[k].cells;
    return n;
}

} // namespace

int code_point_width(char32_t cp) {
    if (in(std::begin(kZero), std::end(kZero), cp)) return 0;
    if (cp >= 0x1100 && in(std::begin(kWide), std::end(kWide), cp)) return 2;
    return 1;
}

std::size_t display_width(std::string_view utf8) {
    const auto ps = pieces(utf8, true);
    return cells_of(ps, 0, ps.size());
}

std::string printable_utf8(std::string_view utf8) {
    std::string out;
    std::size_t i = 0;
    while (i < utf8.size()) {
        const std::size_t start = i;
        const char32_t cp = utf8_decode(utf8, i);
        if (i <= start) i = start + 1;
        const bool control = cp < 0x20 || (cp >= 0x7F && cp < 0xA0);
        if (cp == 0xFFFFFFFF || control || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
            out += '?';
        } else {
            out.append(utf8.substr(start, i - start));
        }
    }
    return out;
}

std::string fit_end(std::string_view text, std::size_t width, bool utf8) {
    std::string out;
    std::size_t used = 0;
    for (const Piece& p : pieces(text, utf8)) {
        if (used + p.cells > width) break;
        out.append(p.bytes);
        used += p.cells;
    }
    return out;
}

std::string fit_path(std::string_view text, std::size_t width, char separator, bool utf8) {
    const auto ps = pieces(text, utf8);
    if (cells_of(ps, 0, ps.size()) <= width) return std::string(text);
    static constexpr std::string_view kGap = "...";
    if (width <= kGap.size()) return std::string(kGap.substr(0, width));
    // The last component with the separator before it.
    std::size_t tail = 0;
    for (std::size_t k = 0; k + 1 < ps.size(); ++k) {
        if (ps[k].bytes.size() == 1 && ps[k].bytes[0] == separator) tail = k;
    }
    const std::size_t room = width - kGap.size();
    std::size_t tail_cells = cells_of(ps, tail, ps.size());
    // A last component too long on its own: a third of the room for the
    // start of the text, the rest for its end.
    if (tail_cells > room) {
        while (tail_cells > room - room / 3) tail_cells -= ps[tail++].cells;
    }
    std::string out;
    std::size_t used = 0;
    for (std::size_t k = 0; k < tail; ++k) {
        if (used + ps[k].cells + tail_cells > room) break;
        out.append(ps[k].bytes);
        used += ps[k].cells;
    }
    out += kGap;
    for (std::size_t k = tail; k < ps.size(); ++k) out.append(ps[k].bytes);
    return out;
}

} // namespace vm
