#include "base/text_fit.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "base/cp437.h"
#include "base/unicode_width.h"

namespace vm {

namespace {

template <std::size_t N>
bool in(const WidthRange (&ranges)[N], char32_t cp) {
    const auto it = std::upper_bound(std::begin(ranges), std::end(ranges), cp,
                                     [](char32_t c, const WidthRange& r) { return c < r.first; });
    return it != std::begin(ranges) && cp <= std::prev(it)->last;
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
    if (cp < 0x300) return 1;
    if (in(kZeroRanges, cp)) return 0;
    return in(kWideRanges, cp) ? 2 : 1;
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
