#include "frame/config.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "base/colors.h"
#include "base/search.h"
#include "frame/launch.h"
#include "base/places.h"
#include "base/notices.h"
#include "base/platform.h"
#include "frame/startup.h"
#include "report/check_settings.h"
#include "survey/drives.h"
#include "base/cp437.h"

namespace vm {

namespace {

constexpr std::size_t kPieceLength = 118; // the most of a line read at a time

// Lines of the file as the line reader hands them out: up to 118 bytes,
// up to and including a line feed.
class PieceReader {
public:
    explicit PieceReader(std::string_view text) : text_(text) {}

    bool at_end() const { return pos_ >= text_.size(); }

    std::string next_piece() {
        const std::size_t room = std::min(kPieceLength, text_.size() - pos_);
        const std::size_t nl = text_.substr(pos_, room).find('\n');
        const std::size_t n = nl == std::string_view::npos ? room : nl + 1;
        std::string piece(text_.substr(pos_, n));
        pos_ += n;
        return piece;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A standard decimal conversion: blanks skipped, an optional sign, digits
// up to the first non-digit; the low 16 bits of the result count.
std::int16_t decimal_low16(const std::string& s, std::size_t from) {
    std::size_t i = from;
    while (i < s.size() && is_space(s[i])) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    std::uint32_t v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        v = v * 10u + static_cast<std::uint32_t>(s[i] - '0');
        ++i;
    }
    if (negative) v = 0u - v;
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(v & 0xFFFFu));
}

void apply_setting(int key, std::int16_t value, const std::string& value_text) {
    ColorScheme& cs = color_scheme;
    const auto low_byte = static_cast<std::uint8_t>(value & 0xFF);
    const auto fg = static_cast<std::uint8_t>(value & 0x0F);
    const auto bg = static_cast<std::uint8_t>(value & 0xF0);
    switch (key) {
    case 101: cs.letter_fg = fg; break;
    case 102: cs.capacity_fg = fg; break;
    case 103: cs.used_fg = fg; break;
    case 104: cs.free_fg = fg; break;
    case 105: cs.text_fg = fg; break;
    case 201: cs.list_bg = bg; break;
    case 202: cs.totals_bg = bg; break;
    case 203: cs.scale_bg = bg; break;
    case 204: cs.bars_bg = bg; break;
    case 205: cs.detail_bg = bg; break;
    case 206: cs.graph_bg = bg; break;
    case 300: case 301: case 302: case 303: case 304: case 305: case 306: case 307:
        cs.window_palette[static_cast<std::size_t>(key - 300)] = low_byte;
        break;
    case 401: cs.free_bar_char = low_byte; break;
    case 402: cs.used_bar_char = low_byte; break;
    case 403: cs.spare_char_a = low_byte; break;
    case 404: cs.spare_char_b = low_byte; break;
    case 405: cs.scale_free_char = low_byte; break;
    case 406: cs.scale_used_char = low_byte; break;
    case 1001: cs.panel_column = value; break;
    case 1002: cs.list_row = value; break;
    case 1012: cs.totals_row = value; break;
    case 1022: cs.scale_row = value; break;
    case 1031: cs.bars_column = value; break;
    case 1032: cs.bars_row = value; break;
    case 1041: cs.detail_column = value; break;
    case 1042: cs.detail_row = value; break;
    // A command with arguments: the whole value, as long as a line runs.
    case 2001: {
        launch_state.companion_name = value_text;
        // A pattern would start whatever file happens to match it first:
        // said at once, so that an unattended run says it too.
        const Command command = split_command(value_text);
        if (!command.words.empty() && command.words[0].find_first_of("*?") != std::string::npos) {
            add_notice("key 2001: the companion name \"" + utf8_from_cp437(command.words[0]) + "\" holds * or ?; not used",
                       false);
        }
        break;
    }
    // The sort orders are 1 to 6; anything else would index past them.
    case 3001: sort_order.key = static_cast<std::int16_t>(value >= 1 && value <= 6 ? value : 1); break;
    // Percentages of a drive in use; anything else keeps the default.
    case 5001:
    case 5002: {
        // Our own keys, read strictly: a threshold of 0 made of "abc" would
        // warn of every drive.
        int& target = key == 5001 ? check_settings.warn_percent : check_settings.crit_percent;
        std::string t = value_text;
        while (!t.empty() && is_space(t.back())) t.pop_back();
        std::size_t start = 0;
        while (start < t.size() && is_space(t[start])) ++start;
        t = t.substr(start);
        if (!t.empty() && t.back() == '%') t.pop_back();
        const bool digits = !t.empty() && t.size() <= 3 && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
        const int pct = digits ? std::stoi(t) : -1;
        if (pct >= 0 && pct <= 100) {
            target = pct;
        } else {
            add_notice("key " + std::to_string(key) + ": \"" + utf8_from_cp437(value_text) +
                           "\" is not a percentage from 0 to 100; the default " + std::to_string(target) + "% is used",
                       false);
        }
        break;
    }
    default: break;
    }
}

void apply_line(std::string line) {
    // What was read ends with CR LF, and a piece cut short, or a last line
    // without a line end, loses its last two characters all the same. A
    // line ended by a line feed alone, as Linux editors write them, loses
    // just that.
    const bool lf_only = line.size() >= 1 && line.back() == '\n' && (line.size() < 2 || line[line.size() - 2] != '\r');
    if (lf_only) {
        line.pop_back();
    } else if (line.size() < 2) {
        line.clear();
    } else {
        line.resize(line.size() - 2);
    }
    const std::size_t eq = line.find('=');
    const std::size_t value_start = eq == std::string::npos ? line.size() : eq + 1;
    const int key = decimal_low16(line, 0);
    if (key == 0) return;
    if (value_start >= line.size()) return;
    const std::string value_text = line.substr(value_start);
    apply_setting(key, decimal_low16(value_text, 0), value_text);
}

} // namespace

std::string config_file_name() { return "VOLMETER." + startup_state.config_extension; }

void load_config() {
    // Along PATH and in the current directory as designed, then in the
    // user's configuration folder: one search.
    std::vector<std::string> after;
    if (const std::string user = user_directory("XDG_CONFIG_HOME", ".config"); !user.empty()) after.push_back(user);
    Located found;
    if (find_program_file(config_file_name(), Want::contents, after, &found) == 0 || found.error != 0) return;
    PieceReader reader(found.contents);
    while (!reader.at_end()) apply_line(reader.next_piece());
}

} // namespace vm
