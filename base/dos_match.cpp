/*
 * Matches names against DOS patterns and shapes volume labels. A match splits both sides at the
 * last dot and needs both halves to agree; labels are cut to 11 characters before the dot goes in.
 */
#include "base/dos_match.h"

#include "base/cp437.h"

namespace vm {

namespace {

char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Iterative glob with one back-tracking point per star: linear enough for
// file names and free of recursion on hostile patterns.
bool glob(std::string_view p, std::string_view n) {
    std::size_t pi = 0, ni = 0;
    std::size_t star = std::string_view::npos, mark = 0;
    while (ni < n.size()) {
        // A '*' in the pattern must not be taken as a plain character, even where the name holds
        // one.
        if (pi < p.size() && (p[pi] == '?' || (p[pi] != '*' && fold(p[pi]) == fold(n[ni])))) {
            ++pi;
            ++ni;
        } else if (pi < p.size() && p[pi] == '*') {
            star = pi++;
            mark = ni;
        } else if (star != std::string_view::npos) {
            // Lets the last star take one character more and tries again: "*AB" on "AAB" fails at
            // the second A, then matches from there.
            pi = star + 1;
            ni = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    return pi == p.size();
}

void split(std::string_view s, std::string_view& stem, std::string_view& ext) {
    const auto dot = s.rfind('.');
    stem = dot == std::string_view::npos ? s : s.substr(0, dot);
    ext = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
}

} // namespace

bool dos_match(std::string_view pattern, std::string_view name) {
    if (name.empty()) return false;
    std::string_view pstem, pext, nstem, next;
    split(pattern, pstem, pext);
    split(name, nstem, next);
    // A pattern without a dot has an empty extension, which matches only an empty one.
    return glob(pstem, nstem) && glob(pext, next);
}

std::string label_83(std::string_view label) {
    if (label.size() > 11) label = label.substr(0, 11);
    if (label.size() <= 8) return std::string(label);
    // "ABCDEFGHIJK" becomes "ABCDEFGH.IJK".
    return std::string(label.substr(0, 8)) + "." + std::string(label.substr(8));
}

std::string dos_volume_label(std::string_view utf8) {
    // Converted before the cut, so that 11 counts characters and not UTF-8 bytes.
    std::string label = cp437_from_utf8(utf8);
    if (label.size() > 11) label.resize(11);
    return label_83(label);
}

} // namespace vm
