// Makes the manual page from the help text, so that the two never say
// different things: the topics of help/volmeter-help.txt become the
// sections the "man" lines of its preamble name.
//   mkman SOURCE.txt OUTPUT.1 VERSION
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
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

// A line of text as troff reads it literally.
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

bool is_blank(const std::string& s) { return s.find_first_not_of(" ") == std::string::npos; }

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

// Turns one topic's lines into troff: indented lines go out unfilled between .nf and .fi, others
// as filled text. nofill records whether an .nf is still open, so each one is closed by a blank
// line, by unindented text or by the end of the topic.
void write_body(std::ostream& out, const std::vector<std::string>& lines) {
    bool nofill = false;
    bool paragraph_due = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        if (is_blank(l)) {
            if (nofill) out << ".fi\n";
            nofill = false;
            // The .PP waits for the next text line, so several blank lines make one paragraph
            // break and trailing ones make none.
            paragraph_due = true;
            continue;
        }
        if (paragraph_due) out << ".PP\n";
        paragraph_due = false;
        if (l[0] == ' ') {
            if (!nofill) out << ".nf\n";
            nofill = true;
            out << escaped(l) << "\n";
        } else {
            if (nofill) out << ".fi\n";
            nofill = false;
            if (is_subheading(lines, i)) {
                // The .br keeps the filled text that follows from running on behind the heading.
                out << ".B " << escaped(l) << "\n.br\n";
            } else {
                out << escaped(l) << "\n";
            }
        }
    }
    if (nofill) out << ".fi\n";
}

// Returns the exit status 1, so that main can report and leave in one statement.
int fail(const std::string& why) {
    std::cerr << "mkman: " << why << "\n";
    return 1;
}

} // namespace

// Works in stages: read the source into preamble and topics, assign topics to sections from the
// preamble, build the page in memory, then write it. The exit status is 2 for a wrong argument
// count and 1 for other failures.
int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: mkman SOURCE.txt OUTPUT.1 VERSION\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) return fail(std::string("cannot read ") + argv[1]);

    std::vector<std::string> preamble;
    std::vector<Topic> topics; // the last one is the end marker's
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A form feed opens a topic, whose heading starts at the fifth byte of the line; a shorter
        // line gives an empty heading. Lines before the first form feed belong to the preamble.
        if (!line.empty() && line[0] == '\f') {
            topics.push_back({line.size() > 4 ? line.substr(4) : std::string(), {}});
        } else if (topics.empty()) {
            preamble.push_back(line);
        } else {
            // A page break is a blank line here.
            topics.back().lines.push_back(replace_all(line, "¶", ""));
        }
    }
    // The end marker counts as a topic until it is popped, so one real topic makes two entries.
    if (topics.size() < 2) return fail("no topics");
    topics.pop_back();

    std::string name, see_also;
    int synopsis = -1;
    // Topic numbers already used by any "section" or "skip" line; it serves to catch both
    // duplicates and omissions.
    std::set<int> placed;
    std::vector<Section> sections;
    for (const std::string& l : preamble) {
        if (l.rfind("man ", 0) != 0) continue;
        const std::string rest = l.substr(4);
        const std::string what = rest.substr(0, rest.find(' '));
        // The value is everything after the first space, so section names may contain spaces. "man
        // section SOME NAME: 1 A" gives the name "SOME NAME" and topics 1 and 10.
        const std::string value = rest.find(' ') == std::string::npos ? "" : rest.substr(rest.find(' ') + 1);
        if (what == "name") {
            name = value;
        } else if (what == "see-also") {
            see_also = value;
        } else if (what == "synopsis") {
            synopsis = topic_number(value);
        } else if (what == "skip" || what == "section") {
            // A "skip" line takes the same path and marks its topics as placed, but its Section is
            // dropped, so they are left out of the sections.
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
                // Checked here because the numbers stored in a section later index topics
                // directly.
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

    std::ostringstream out;
    out << "'\\\" -*- coding: UTF-8 -*-\n"
        << ".\\\" Made by mkman from help/volmeter-help.txt: change that file, not this one.\n"
        << ".TH VOLMETER 1 \"\" \"VOLMETER " << argv[3] << "\" \"User Commands\"\n"
        << ".nh\n.ad l\n"
        << ".SH NAME\n" << name << "\n";

    // The synopsis: the first block of its topic, left out of its section.
    std::vector<std::string>& syn = topics[static_cast<std::size_t>(synopsis)].lines;
    // syn refers to the topic itself, so the erase below also shortens what write_body prints. It
    // has to happen before the sections are written, or the synopsis would appear twice if its
    // topic is in a section.
    std::size_t syn_end = 0;
    while (syn_end < syn.size() && !is_blank(syn[syn_end])) ++syn_end;
    out << ".SH SYNOPSIS\n.nf\n";
    // The lines before syn_end are not blank, so a first non-space character exists and substr
    // gets a valid position.
    for (std::size_t i = 0; i < syn_end; ++i) out << escaped(syn[i].substr(syn[i].find_first_not_of(' '))) << "\n";
    out << ".fi\n";
    syn.erase(syn.begin(), syn.begin() + static_cast<long>(syn_end));

    for (const Section& s : sections) {
        out << ".SH \"" << s.name << "\"\n";
        for (const int k : s.topics) {
            const Topic& t = topics[static_cast<std::size_t>(k)];
            // A topic heading is printed only where a section joins several topics; a lone topic
            // goes under the section name.
            if (s.topics.size() > 1) out << ".SS \"" << escaped(t.heading) << "\"\n";
            write_body(out, t.lines);
        }
    }
    // Written without escaping, like the name line, so troff markup in these preamble values takes
    // effect.
    if (!see_also.empty()) out << ".SH \"SEE ALSO\"\n" << see_also << "\n";

    // Opened only after the whole page is built, so a rejected source leaves an existing output
    // file untouched.
    std::ofstream o(argv[2], std::ios::binary | std::ios::trunc);
    o << out.str();
    return o ? 0 : 1;
}
