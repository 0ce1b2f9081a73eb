#include "interact/help_file.h"
#include "base/program_state.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/search.h"
#include "base/places.h"
#include "base/platform.h"
#include "interact/help_viewer.h"
#include "interact/keyboard.h"
#include "interact/message.h"
#include "base/cp437.h"

namespace vm {

VM_PROGRAM_WIDE(HelpFile, help_file)

namespace {

constexpr auto kMissing = cp437(" Unable to locate this program's .HLP file - Help WILL NOT be available. ~");
static_assert(kMissing.size() == 74);

constexpr char kFormFeed = '\x0C';
constexpr std::uint8_t kCtrlZ = 0x1A;
constexpr char kPageBreak = '\x14';

// The help file read as text: CR bytes are skipped, Ctrl-Z ends the file,
// and offsets count every byte of the file, CR included.
class TextReader {
public:
    void attach(std::string_view text) {
        // Nothing after a Ctrl-Z is part of the file.
        text_ = text.substr(0, std::min(text.size(), text.find(static_cast<char>(kCtrlZ))));
        seek(0);
    }

    void seek(long long offset) {
        pos_ = offset < 0 || static_cast<unsigned long long>(offset) > text_.size() ? text_.size()
                                                                                   : static_cast<std::size_t>(offset);
    }

    long long offset() const { return static_cast<long long>(pos_); }

    // The next character, or -1 at the end of the file.
    int get() {
        while (pos_ < text_.size()) {
            const auto c = static_cast<std::uint8_t>(text_[pos_++]);
            if (c != '\r') return c;
        }
        return -1;
    }

    // On past the next byte c: false when the file ends first.
    bool skip_past(char c) {
        const std::size_t hit = text_.find(c, pos_);
        pos_ = hit == std::string_view::npos ? text_.size() : hit + 1;
        return hit != std::string_view::npos;
    }

    // Up to max characters, up to and including a line feed; empty only
    // at the end of the file.
    std::string read_line(std::size_t max) {
        std::string s;
        while (s.size() < max) {
            const int c = get();
            if (c < 0) break;
            s.push_back(static_cast<char>(c));
            if (c == '\n') break;
        }
        return s;
    }

private:
    std::string_view text_; // the help file's text, which lives in help_file
    std::size_t pos_ = 0;
};

VM_PROGRAM_WIDE(TextReader, reader)

// The characters with a meaning of their own. A '~' would split the line
// in two for the window kit, and a NUL would end the whole text there (a
// heading cut short makes the viewer's frame too narrow for its border
// marks), so both show as blanks too.
bool clean_line(std::string& s) {
    bool page_break = false;
    for (char& c : s) {
        if (c == kPageBreak) {
            c = ' ';
            page_break = true;
        } else if (c == '>') {
            c = '\x10';
        } else if (c == '\xFA' || c == '~' || c == '\0') {
            c = ' ';
        }
    }
    return page_break;
}

// Every form feed is a marker; a file with fewer than two, with more than
// the index holds, or too large for its offsets is not usable.
bool index_help_file() {
    HelpFile& hf = help_file;
    reader.attach(hf.text);
    int markers = 0;
    while (reader.skip_past(kFormFeed)) {
        const long long heading_offset = reader.offset() + 2;
        if (markers >= kHelpMarkers || heading_offset > std::numeric_limits<std::int32_t>::max()) return false;
        hf.topic_offsets[static_cast<std::size_t>(markers++)] = static_cast<std::int32_t>(heading_offset);
        reader.get();
        reader.get();
    }
    if (markers < 2 || reader.offset() > std::numeric_limits<std::int32_t>::max()) return false;
    hf.last_topic = static_cast<std::int16_t>(markers - 2);
    return true;
}

} // namespace

const std::string_view kHelpMissingMessage = kMissing.view();


void open_help_file() {
    Platform& p = platform();
    HelpFile& hf = help_file;

    // The program's own path with HLP for its last three characters: the
    // file beside the program.
    const std::string own = p.program_path();
    const std::string beside = own.substr(0, own.size() >= 3 ? own.size() - 3 : 0) + "HLP";
    search_state.found_path = beside;
    std::size_t name_start = 0;
    const char sep = p.directory_separator();
    for (int i = static_cast<int>(beside.size()) - 4; i >= 1; --i) {
        const char c = beside[static_cast<std::size_t>(i)];
        if (c == ':' || c == sep) {
            name_start = static_cast<std::size_t>(i) + 1;
            break;
        }
    }
    // Along PATH and in the current directory as designed; when none holds
    // it, the copy beside the program, where the build puts it, then the
    // one an installed copy finds in ../share/volmeter.
    const std::string name = beside.substr(name_start);
    const std::string shared =
        join_path(join_path(join_path(program_directory(), ".."), "share"), "volmeter");
    Located found;
    const bool have = find_program_file(name, Want::contents, {beside.substr(0, name_start), shared}, &found) != 0 &&
                      found.error == 0;
    if (have) hf.text = std::move(found.contents);
    if (have && index_help_file()) {
        hf.available = 1;
    } else {
        hf.text.clear();
        hf.available = 0;
        hf.last_topic = 0;
        reader = TextReader{};
        message_box(kHelpMissingMessage);
        pass_on_closing_key();
    }
    init_help_text_window();
}

PageEnd read_help_page(int page) {
    HelpFile& hf = help_file;
    page = std::clamp(page, 0, kHelpPages - 1);
    reader.seek(hf.page_offsets[static_cast<std::size_t>(page)]);
    hf.page_lines = 0;
    hf.page_text.clear();
    for (;;) {
        hf.line = reader.read_line(kHelpReadWidth);
        // The end of the file closes the topic as its marker would.
        if (hf.line.empty()) return PageEnd::end_of_topic;
        const bool page_break = clean_line(hf.line);
        if (hf.line[0] == kFormFeed) return PageEnd::end_of_topic;
        const std::size_t shown = std::min<std::size_t>(hf.line.size() - 1, kHelpLineWidth);
        hf.page_text.append(hf.line, 0, shown);
        hf.page_text.push_back('~');
        ++hf.page_lines;
        if (hf.page_lines >= kHelpPageLines || page_break) return PageEnd::end_of_page;
    }
}

void load_help_topic(int topic) {
    HelpFile& hf = help_file;
    topic = std::clamp(topic, 0, static_cast<int>(hf.last_topic));
    hf.loaded_topic = static_cast<std::int16_t>(topic);

    reader.seek(hf.topic_offsets[static_cast<std::size_t>(topic)]);
    std::string heading_line = reader.read_line(kHelpReadWidth);
    if (!heading_line.empty()) heading_line.pop_back();
    if (heading_line.size() > kHelpHeadingWidth + 1) heading_line.resize(kHelpHeadingWidth + 1);
    clean_line(heading_line);
    hf.heading = heading_line.size() >= 2 ? heading_line.substr(1) : std::string();

    hf.page_offsets.fill(0);
    hf.page_offsets[0] = static_cast<std::int32_t>(reader.offset());
    hf.page_rows = 0;
    // A topic longer than the page table shows its first pages.
    hf.last_page = kHelpPages - 1;
    for (int p = 0; p < kHelpPages; ++p) {
        const PageEnd end = read_help_page(p);
        if (p < kHelpPages - 1) hf.page_offsets[static_cast<std::size_t>(p + 1)] = static_cast<std::int32_t>(reader.offset());
        hf.page_rows = std::max(hf.page_rows, hf.page_lines);
        if (end == PageEnd::end_of_topic) {
            hf.last_page = static_cast<std::int16_t>(hf.page_lines > 0 ? p : p - 1);
            break;
        }
    }
    // A topic without text is one empty page of one row.
    if (hf.last_page < 0) hf.last_page = 0;
    if (hf.page_rows < 1) hf.page_rows = 1;
}

bool has_next_help_page(int topic, int page) {
    const HelpFile& hf = help_file;
    if (topic < 0 || topic > hf.last_topic || page < 0 || page >= hf.last_page || page + 1 >= kHelpPages) return false;
    const long long next_page = hf.page_offsets[static_cast<std::size_t>(page + 1)];
    return next_page + 3 < hf.topic_offsets[static_cast<std::size_t>(topic + 1)];
}

} // namespace vm
