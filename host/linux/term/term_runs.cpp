#include "host/linux/term/term_runs.h"

namespace vm::host {

namespace {

enum class Way { plain, repeat, erase };

} // namespace

bool append_run(const TermCaps& caps, std::string_view glyph, int n, RunSpot spot, std::string& out) {
    const std::size_t plain = glyph.size() * static_cast<std::size_t>(n);
    std::size_t best = plain;
    Way way = Way::plain;
    std::string repeat, erase, skip;
    // A character of one byte only, as ncurses does: terminals that claim
    // the repeat (tmux before 3.5 under xterm's entry, among others) garble
    // the repeat of a character of several.
    if (n >= 2 && !caps.rep_after.empty() && glyph.size() == 1) {
        repeat = cap_param(caps.rep_after, 0, n);
        if (!repeat.empty() && glyph.size() + repeat.size() < best) {
            best = glyph.size() + repeat.size();
            way = Way::repeat;
        }
    }
    // Erased cells take the pen's background only where the entry says so.
    if (spot.blank && glyph == " " && caps.bce && !caps.ech.empty() && (spot.row_end || !caps.cuf.empty())) {
        erase = cap_param(caps.ech, n);
        if (!spot.row_end) skip = cap_param(caps.cuf, n);
        if (!erase.empty() && (spot.row_end || !skip.empty()) && erase.size() + skip.size() < best) {
            way = Way::erase;
        }
    }
    switch (way) {
    case Way::plain:
        for (int k = 0; k < n; ++k) out += glyph;
        return true;
    case Way::repeat:
        // Nothing may come between the character and its repeat.
        out += glyph;
        out += repeat;
        return true;
    case Way::erase:
        // The erase leaves the cursor where it was.
        out += erase;
        out += skip;
        return !spot.row_end;
    }
    return true;
}

} // namespace vm::host
