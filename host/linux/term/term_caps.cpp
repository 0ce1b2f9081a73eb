/*
 * Reads the current terminal's terminfo entry into a TermCaps and expands its strings for output.
 * setup_terminfo must succeed first, because the lookups work on the global cur_term that it sets.
 * The strings are stored as terminfo gives them, padding marks included; cap_param and cap_plain
 * remove those when a string is about to be used.
 */
#include "host/linux/term/term_caps.h"

#include <cstring>
#include <curses.h>
#include <string_view>
#include <term.h>

namespace vm::host {

namespace {

std::string strip_padding(const char* s) {
    std::string out;
    if (s == nullptr) return out;
    for (const char* p = s; *p != '\0'; ++p) {
        // A padding mark has the form $<5>, and the text from $ to > is left out. A $< that is
        // never closed is kept as ordinary text.
        if (p[0] == '$' && p[1] == '<') {
            const char* end = std::strchr(p, '>');
            if (end != nullptr) {
                p = end;
                continue;
            }
        }
        out.push_back(*p);
    }
    return out;
}

std::string str_cap(const char* name) {
    const char* s = tigetstr(name);
    if (s == nullptr || s == reinterpret_cast<const char*>(-1)) return {};
    return s;
}

} // namespace

bool setup_terminfo(int fd, const char* term) {
    int err = 0;
    TERMINAL* previous = cur_term;
    // Passing err makes setupterm return on failure; with a null pointer it would print a message
    // and end the program.
    if (setupterm(term, fd, &err) != OK) return false;
    // The old entry is freed only after the new one is in place, and only if it is a different
    // one, since setupterm may hand back the same terminal.
    if (previous != nullptr && previous != cur_term) del_curterm(previous);
    return true;
}

int terminfo_number(const char* name) { return tigetnum(name); }

std::string terminfo_string(const char* name) { return str_cap(name); }

bool load_term_caps(TermCaps& caps, bool utf8) {
    caps = TermCaps{};
    caps.cup = str_cap("cup");
    caps.clear = str_cap("clear");
    caps.sgr0 = str_cap("sgr0");
    caps.setaf = str_cap("setaf");
    caps.setab = str_cap("setab");
    caps.bold = str_cap("bold");
    caps.blink = str_cap("blink");
    caps.rev = str_cap("rev");
    caps.smul = str_cap("smul");
    caps.civis = str_cap("civis");
    caps.cnorm = str_cap("cnorm");
    caps.cvvis = str_cap("cvvis");
    caps.ss = str_cap("Ss");
    caps.se = str_cap("Se");
    caps.smcup = str_cap("smcup");
    caps.rmcup = str_cap("rmcup");
    caps.smkx = str_cap("smkx");
    caps.rmkx = str_cap("rmkx");
    caps.smam = str_cap("smam");
    caps.el = str_cap("el");
    caps.rmam = str_cap("rmam");
    caps.bel = str_cap("bel");
    caps.rep_after = rep_after_character(str_cap("rep"));
    caps.ech = str_cap("ech");
    caps.cuf = str_cap("cuf");
    caps.bce = tigetflag("bce") > 0;
    const int colors = tigetnum("colors");
    // A colour count is of no use without the strings that set both colours, so the terminal then
    // counts as having none. An absent number is negative and also becomes 0.
    caps.colors = colors > 0 && !caps.setaf.empty() && !caps.setab.empty() ? colors : 0;
    caps.utf8 = utf8;
    // Writing the bottom right cell scrolls the screen when the terminal wraps at once and offers
    // no string to turn wrapping off. The flag lookups can return -1, hence the comparisons with
    // 0.
    caps.last_cell_scrolls = tigetflag("am") > 0 && tigetflag("xenl") <= 0 && caps.rmam.empty();
    caps.newline_after_row_end = !caps.last_cell_scrolls;
    return !caps.cup.empty();
}

std::string cap_param(const std::string& cap, int p1, int p2) {
    if (cap.empty()) return {};
    // tiparm returns a buffer that its next call may overwrite, so the copy made by strip_padding
    // is what can be kept. For cup, p1 is the row and p2 the column, both from 0.
    return strip_padding(tiparm(cap.c_str(), p1, p2));
}

std::string cap_plain(const std::string& cap) { return strip_padding(cap.c_str()); }

std::string rep_after_character(const std::string& rep) {
    // The character goes out as it is, so a glyph of several UTF-8 bytes
    // can be the one repeated: the terminal repeats the last character it
    // printed, whatever its length.
    constexpr std::string_view kCharacter = "%p1%c";
    // From %p1%c\E[%p2%{1}%-%db this keeps \E[%p2%{1}%-%db. The rest still reads the count as its
    // second parameter, so the count must be passed as p2.
    if (!rep.starts_with(kCharacter) || rep.find("%p1", kCharacter.size()) != std::string::npos) return {};
    return rep.substr(kCharacter.size());
}

} // namespace vm::host
