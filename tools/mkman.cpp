// Makes the manual page from the help text, so that the two never say
// different things. The "man" lines of the help file's preamble place its
// topics in the sections of the manual; what only the manual says (the
// outputs for scripts, more files and variables) follows the end marker,
// where the help viewer never reads, under "== SECTION" lines.
//   mkman SOURCE.txt OUTPUT.1 VERSION
#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Topic {
    std::string heading;
    std::vector<std::string> lines;
};

struct Section {
    std::string name;
    std::vector<int> topics;
    std::vector<std::string> own; // the manual's own text for it
};

// Maps '0' to '9' onto 0 to 9 and 'A' to 'Z' onto 10 to 35, the indices used for the topics
// vector. Lower case letters and longer words give -1.
int topic_number(const std::string& t) {
    if (t.size() != 1) return -1;
    const char c = t[0];
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return -1;
}

std::vector<std::string> words(const std::string& s) {
    std::istringstream in(s);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement that contains the searched
    // string, as "\\e" contains "\\", is not replaced again.
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
    return s;
}

std::string trimmed(const std::string& s) {
    const std::size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

std::size_t indent_of(const std::string& s) {
    const std::size_t a = s.find_first_not_of(' ');
    return a == std::string::npos ? s.size() : a;
}

// Text as troff reads it literally.
std::string escaped(std::string s) {
    // Backslashes go first because the next step inserts its own: "a-b" must end as "a\-b", and
    // the other order would turn that new backslash into "\e".
    s = replace_all(s, "\\", "\\e");
    s = replace_all(s, "-", "\\-");
    s = replace_all(s, "·", " ");
    // A leading dot or apostrophe would make troff take the line as a request; the zero-width "\&"
    // in front prevents that.
    if (!s.empty() && (s[0] == '.' || s[0] == '\'')) s = "\\&" + s;
    return s;
}

bool is_blank(const std::string& s) { return s.find_first_not_of(' ') == std::string::npos; }

// The help's "topic 9" and "(topic 9)" as the manual's sections: the
// page has no topics. Topics are named by their key (0-9, A-Z) or,
// where a writer counted them, by number.
class References {
public:
    References(const std::vector<Section>& sections, const std::vector<Topic>& topics) : place_(topics.size(), {-1, 0}) {
        for (const Topic& t : topics) headings_.push_back(t.heading);
        for (std::size_t s = 0; s < sections.size(); ++s) {
            names_.push_back(sections[s].name);
            for (std::size_t n = 0; n < sections[s].topics.size(); ++n) {
                place_[static_cast<std::size_t>(sections[s].topics[n])] = {static_cast<int>(s), static_cast<int>(n)};
            }
        }
    }
    // Where the text being written stands: its section and its place in
    // it (the manual's own text comes after the topics).
    void at(int section, int place) { here_ = {section, place}; }

    // keep_width: in a line set as it stands, the blanks after a
    // reference give or take what it gained, so columns stay.
    std::string rewrite(const std::string& text, bool keep_width) const {
        static const std::regex ref(R"((\(?)topic ([0-9]{1,2}|[A-Z])\b(\)?)( *))");
        std::string out;
        auto from = text.cbegin();
        for (std::sregex_iterator it(text.begin(), text.end(), ref), end; it != end; ++it) {
            const std::smatch& m = *it;
            out.append(from, m[0].first);
            from = m[0].second;
            const std::string key = m[2];
            const int k = key.size() == 1 ? topic_number(key) : std::stoi(key);
            const Place there = k >= 0 && static_cast<std::size_t>(k) < place_.size() ? place_[static_cast<std::size_t>(k)] : Place{-1, 0};
            std::string to;
            if (there.section < 0) {
                to = m[0].str(); // not a topic of the manual: as written
            } else {
                const bool same = there.section == here_.section;
                const bool before = same ? there.place < here_.place : there.section < here_.section;
                const std::string side = before ? "above" : "below";
                const bool whole = m[1].length() > 0 && m[3].length() > 0;
                if (whole) {
                    // "(topic 9)": "(see THE SCREEN below)", or "(see below)" within the section.
                    to = "(see " + (same ? "" : names_[static_cast<std::size_t>(there.section)] + " ") + side + ")";
                } else {
                    // "(topic 1 lists every key)": the section, or the part of it, by name.
                    const std::string what = same ? "\"" + headings_[static_cast<std::size_t>(k)] + "\"" : names_[static_cast<std::size_t>(there.section)];
                    to = m[1].str() + what + " " + side + m[3].str();
                }
                std::string blanks = m[4];
                if (keep_width && blanks.size() >= 2) {
                    const long gained = static_cast<long>(to.size()) - static_cast<long>(m[0].length() - m[4].length());
                    blanks.assign(static_cast<std::size_t>(std::max(2L, static_cast<long>(blanks.size()) - gained)), ' ');
                }
                to += blanks;
            }
            out += to;
        }
        out.append(from, text.cend());
        return out;
    }

private:
    struct Place {
        int section, place;
    };
    std::vector<std::string> names_, headings_;
    std::vector<Place> place_; // by topic
    Place here_{-1, 0};
};

// A short line that ends without punctuation and starts a block: a
// heading of its own within the topic.
bool is_subheading(const std::vector<std::string>& lines, std::size_t i) {
    const std::string& l = lines[i];
    if (l.empty() || l[0] == ' ' || l.size() > 50) return false;
    const char last = l.back();
    if (last == '.' || last == ',' || last == ':' || last == ';' || last == ')') return false;
    const bool starts_block = i == 0 || is_blank(lines[i - 1]);
    // A single line with nothing below it in its block is ordinary text, not a heading. The length
    // limit above counts bytes, not characters.
    const bool followed = i + 1 < lines.size() && !is_blank(lines[i + 1]);
    return starts_block && followed;
}

// A term at the margin with its description indented under it, as the
// help lists files and variables.
bool is_term(const std::vector<std::string>& lines, std::size_t i) {
    const std::string& l = lines[i];
    if (l.empty() || l[0] == ' ' || l.size() > 72 || l.back() == ':' || l.back() == '.') return false;
    return i + 1 < lines.size() && !is_blank(lines[i + 1]) && indent_of(lines[i + 1]) >= 4;
}

struct Entry {
    std::string term, text;
};

// Columns count characters, not bytes: the help's keys include ◄┘.
std::u32string decoded(const std::string& s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t c = n == 1 ? b : b & (0x7F >> n);
        for (std::size_t k = 1; k < n && i + k < s.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back(c);
        i += n;
    }
    return out;
}

std::string encoded(const std::u32string& s) {
    std::string out;
    for (const char32_t c : s) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Lines indented by two blanks with their descriptions in one column
// (continuations indented to it), as the help lists keys and options:
// entries, or nothing when the block is a table of more columns.
std::optional<std::vector<Entry>> as_list(const std::vector<std::string>& lines) {
    std::vector<std::u32string> block;
    for (const std::string& l : lines) block.push_back(decoded(l));
    for (std::size_t c = 4; c <= 40; ++c) {
        std::vector<Entry> entries;
        bool fits = true;
        for (const std::u32string& l : block) {
            const std::size_t in = l.find_first_not_of(U' ');
            if (in == 2) {
                std::size_t start = 0, term_end = 0;
                if (l.size() > c && l[c] != ' ' && l[c - 1] == ' ' && l[c - 2] == ' ') {
                    start = c;
                    term_end = c;
                } else {
                    // A term too long for the column: the description after its gap.
                    const std::size_t gap = l.find(U"  ", 2);
                    if (gap == std::string::npos || gap < c) {
                        fits = false;
                        break;
                    }
                    term_end = gap;
                    start = l.find_first_not_of(U' ', gap);
                }
                const std::string term = trimmed(encoded(l.substr(2, term_end - 2)));
                const std::string text = start == std::u32string::npos ? "" : encoded(l.substr(start));
                if (term.empty() || text.empty() || text.find("   ") != std::string::npos) {
                    fits = false;
                    break;
                }
                entries.push_back({term, text});
            } else if (in == c && !entries.empty() && l.find(U"   ", in) == std::u32string::npos) {
                entries.back().text += " " + encoded(l.substr(in));
            } else {
                fits = false;
                break;
            }
        }
        if (fits && !entries.empty()) return entries;
    }
    return std::nullopt;
}

// Bullets of the help ("  ■ text" with its lines under the text).
std::optional<std::vector<std::string>> as_bullets(const std::vector<std::string>& block) {
    std::vector<std::string> items;
    for (const std::string& l : block) {
        if (l.rfind("  ■ ", 0) == 0) {
            items.push_back(l.substr(std::string("  ■ ").size()));
        } else if (!items.empty() && indent_of(l) == 4) {
            items.back() += " " + l.substr(4);
        } else {
            return std::nullopt;
        }
    }
    return items;
}

void write_body(std::ostream& out, const std::vector<std::string>& lines, const References& refs) {
    const auto text = [&](const std::string& s) { return escaped(refs.rewrite(s, false)); };
    bool paragraph_due = false;
    const auto start = [&](bool paragraph_macro_follows) {
        if (paragraph_due && !paragraph_macro_follows) out << ".PP\n";
        paragraph_due = false;
    };
    for (std::size_t i = 0; i < lines.size();) {
        const std::string& l = lines[i];
        if (is_blank(l)) {
            paragraph_due = true;
            ++i;
        } else if (l.rfind("=== ", 0) == 0) {
            out << ".SS \"" << escaped(l.substr(4)) << "\"\n";
            paragraph_due = false;
            ++i;
        } else if (l[0] == ' ') {
            std::vector<std::string> block;
            for (; i < lines.size() && !is_blank(lines[i]) && lines[i][0] == ' '; ++i) block.push_back(lines[i]);
            if (const auto items = as_bullets(block)) {
                start(true);
                for (const std::string& item : *items) out << ".IP \\(bu 2\n" << text(item) << "\n";
                out << ".PP\n";
            } else if (const auto entries = as_list(block)) {
                // A table of short entries, as close as the help has it.
                start(true);
                std::size_t width = 0;
                for (const Entry& e : *entries) width = std::max(width, decoded(e.term).size());
                out << ".PD 0\n";
                for (const Entry& e : *entries) {
                    out << ".TP " << std::min<std::size_t>(width + 2, 24) << "n\n\\fB" << text(e.term) << "\\fR\n" << text(e.text) << "\n";
                }
                out << ".PD\n.PP\n";
            } else {
                start(false);
                out << ".nf\n";
                for (const std::string& b : block) out << escaped(refs.rewrite(b, true)) << "\n";
                out << ".fi\n";
            }
        } else if (is_term(lines, i)) {
            start(true);
            // One term after another: a list, each with its description.
            while (i < lines.size() && is_term(lines, i)) {
                out << ".TP\n\\fB" << text(lines[i]) << "\\fR\n";
                std::string description;
                for (++i; i < lines.size() && !is_blank(lines[i]) && indent_of(lines[i]) >= 4; ++i) {
                    if (!description.empty()) description += ' ';
                    description += trimmed(lines[i]);
                }
                out << text(description) << "\n";
            }
            out << ".PP\n";
        } else if (l.find("   ") != std::string::npos && i + 1 < lines.size() && lines[i + 1].rfind(' ', 0) == 0) {
            // The heading of a table, set with it as it stands.
            start(false);
            out << ".nf\n" << escaped(refs.rewrite(l, true)) << "\n";
            for (++i; i < lines.size() && !is_blank(lines[i]) && lines[i][0] == ' '; ++i) {
                out << escaped(refs.rewrite(lines[i], true)) << "\n";
            }
            out << ".fi\n";
        } else if (is_subheading(lines, i)) {
            start(false);
            out << ".B " << text(l) << "\n.br\n";
            ++i;
        } else {
            start(false);
            // A paragraph as one line: troff fills it, and a reference
            // that runs over a line end is still one.
            std::string paragraph;
            for (; i < lines.size() && !is_blank(lines[i]) && lines[i][0] != ' ' && lines[i].rfind("=== ", 0) != 0 &&
                   !(paragraph.size() > 0 && (is_term(lines, i) || is_subheading(lines, i)));
                 ++i) {
                if (!paragraph.empty()) paragraph += ' ';
                paragraph += lines[i];
            }
            out << text(paragraph) << "\n";
        }
    }
}

// Returns the exit status 1, so that main can report and leave in one statement.
int fail(const std::string& why) {
    std::cerr << "mkman: " << why << "\n";
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: mkman SOURCE.txt OUTPUT.1 VERSION\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) return fail(std::string("cannot read ") + argv[1]);

    std::vector<std::string> preamble, after;
    std::vector<Topic> topics; // the last one is the end marker's
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '\f') {
            if (!topics.empty()) {
                // What stood after an earlier marker was a topic's text after all.
                for (std::string& l : after) topics.back().lines.push_back(replace_all(l, "¶", ""));
                after.clear();
            }
            topics.push_back({line.size() > 4 ? line.substr(4) : std::string(), {}});
        } else if (topics.empty()) {
            preamble.push_back(line);
        } else {
            // A page break is a blank line here.
            after.push_back(line);
        }
    }
    if (topics.size() < 2) return fail("no topics");
    topics.pop_back();

    std::string name, see_also;
    int synopsis = -1;
    std::set<int> placed;
    std::vector<Section> sections;
    for (const std::string& l : preamble) {
        if (l.rfind("man ", 0) != 0) continue;
        const std::string rest = l.substr(4);
        const std::string what = rest.substr(0, rest.find(' '));
        const std::string value = rest.find(' ') == std::string::npos ? "" : rest.substr(rest.find(' ') + 1);
        if (what == "name") {
            name = value;
        } else if (what == "see-also") {
            see_also = value;
        } else if (what == "synopsis") {
            synopsis = topic_number(value);
        } else if (what == "skip" || what == "section") {
            Section s;
            std::string list = value;
            if (what == "section") {
                const std::size_t colon = value.find(':');
                if (colon == std::string::npos) return fail("a section without ':' in: " + l);
                s.name = value.substr(0, colon);
                list = value.substr(colon + 1);
            }
            for (const std::string& t : words(list)) {
                const int k = topic_number(t);
                if (k < 0 || k >= static_cast<int>(topics.size())) return fail("no topic " + t + " in: " + l);
                if (!placed.insert(k).second) return fail("topic " + t + " placed twice");
                s.topics.push_back(k);
            }
            if (what == "section") sections.push_back(s);
        } else {
            return fail("unknown line: " + l);
        }
    }
    // A topic added to the help must find its place in the manual too.
    for (int k = 0; k < static_cast<int>(topics.size()); ++k) {
        if (!placed.contains(k)) return fail("topic " + std::to_string(k) + " (" + topics[k].heading + ") has no section");
    }
    if (name.empty() || synopsis < 0) return fail("the preamble names no name or synopsis");

    // The manual's own part: before its first "== " line, a note to the writer.
    std::vector<std::string> own_synopsis;
    std::vector<std::string>* own = nullptr;
    for (const std::string& l : after) {
        if (l.rfind("== ", 0) == 0) {
            const std::string section = l.substr(3);
            own = section == "SYNOPSIS" ? &own_synopsis : nullptr;
            for (Section& s : sections) {
                if (s.name == section) own = &s.own;
            }
            if (own == nullptr) return fail("no section " + section + " for: " + l);
        } else if (own != nullptr) {
            own->push_back(l);
        }
    }

    std::ostringstream out;
    out << "'\\\" -*- coding: UTF-8 -*-\n"
        << ".\\\" Made by mkman from help/volmeter-help.txt: change that file, not this one.\n"
        << ".TH VOLMETER 1 \"\" \"VOLMETER " << argv[3] << "\" \"User Commands\"\n"
        << ".nh\n.ad l\n"
        << ".SH NAME\n" << name << "\n";

    // The synopsis: the first block of its topic, left out of its section.
    std::vector<std::string>& syn = topics[static_cast<std::size_t>(synopsis)].lines;
    std::size_t syn_end = 0;
    while (syn_end < syn.size() && !is_blank(syn[syn_end])) ++syn_end;
    out << ".SH SYNOPSIS\n.nf\n";
    for (std::size_t i = 0; i < syn_end; ++i) out << escaped(trimmed(syn[i])) << "\n";
    for (const std::string& l : own_synopsis) {
        if (!is_blank(l)) out << escaped(trimmed(l)) << "\n";
    }
    out << ".fi\n";
    syn.erase(syn.begin(), syn.begin() + static_cast<long>(syn_end));

    References refs(sections, topics);
    for (std::size_t n = 0; n < sections.size(); ++n) {
        const Section& s = sections[n];
        out << ".SH \"" << s.name << "\"\n";
        for (std::size_t place = 0; place < s.topics.size(); ++place) {
            refs.at(static_cast<int>(n), static_cast<int>(place));
            const Topic& t = topics[static_cast<std::size_t>(s.topics[place])];
            if (s.topics.size() > 1) out << ".SS \"" << escaped(t.heading) << "\"\n";
            write_body(out, t.lines, refs);
        }
        if (!s.topics.empty() && !s.own.empty()) out << ".PP\n";
        refs.at(static_cast<int>(n), static_cast<int>(s.topics.size()));
        write_body(out, s.own, refs);
    }
    if (!see_also.empty()) out << ".SH \"SEE ALSO\"\n" << see_also << "\n";

    std::ofstream o(argv[2], std::ios::binary | std::ios::trunc);
    o << out.str();
    return o ? 0 : 1;
}
