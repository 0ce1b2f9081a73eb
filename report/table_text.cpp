// The plain table for a pipe or a file: what df and duf users expect when
// they send the output somewhere, one line per filesystem.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "base/figures.h"
#include "report/outputs.h"

namespace vm {

std::string human_size(std::uint64_t bytes) {
    // df -h: powers of 1024, a tenth below ten, rounded up, never a
    // figure of four digits where the next unit fits.
    if (bytes < 1024) return std::to_string(bytes);
    using Wide = unsigned __int128;
    static constexpr char kUnits[] = "KMGTPEZY";
    int e = 0;
    Wide unit = 1024;
    while (e < 7 && Wide{bytes} >= unit * 1024) {
        unit *= 1024;
        ++e;
    }
    for (;;) {
        const Wide tenths = (Wide{bytes} * 10 + unit - 1) / unit;
        if (tenths < 100) {
            return std::to_string(static_cast<unsigned>(tenths / 10)) + "." + std::to_string(static_cast<unsigned>(tenths % 10)) +
                   kUnits[e];
        }
        const Wide whole = (Wide{bytes} + unit - 1) / unit;
        if (whole < 1024 || e == 7) return std::to_string(static_cast<unsigned long long>(whole)) + kUnits[e];
        unit *= 1024;
        ++e;
    }
}

namespace {

// What a terminal could take for a control sequence is shown as "?", as
// df shows it.
std::string shown(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    return out;
}

} // namespace

std::string table_text(const std::vector<DriveRecord>& records, bool bytes) {
    const auto size_text = [bytes](std::uint64_t v) { return bytes ? std::to_string(v) : human_size(v); };
    std::vector<std::array<std::string, 8>> rows;
    rows.push_back({"Drive", "Mounted on", "Type", "Size", "Used", "Avail", "Use%", "Label"});
    for (const DriveRecord& r : records) {
        std::array<std::string, 8> row;
        row[0] = r.letter != 0 ? std::string(1, r.letter) + ":" : "-";
        row[1] = shown(r.name());
        row[2] = shown(r.fstype);
        if (r.ok()) {
            row[3] = size_text(r.size);
            row[4] = size_text(r.used());
            row[5] = size_text(r.avail);
            // df's "-" where there is nothing to fill.
            row[6] = r.used() == 0 && r.avail == 0 ? "-" : std::to_string(use_percent(r.used(), r.avail)) + "%";
            row[7] = shown(r.label);
        } else {
            row[3] = row[4] = row[5] = row[6] = "-";
            row[7] = std::string(status_text(r.status)) + (r.error.empty() ? "" : ": " + shown(r.error));
        }
        rows.push_back(std::move(row));
    }
    std::array<std::size_t, 8> width{};
    for (const auto& row : rows) {
        for (std::size_t c = 0; c < row.size(); ++c) width[c] = std::max(width[c], row[c].size());
    }
    std::string out;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            // Figures to the right, as df has them; text to the left.
            const bool figure = c >= 3 && c <= 6;
            const std::string pad(width[c] - row[c].size(), ' ');
            if (c > 0) line += ' ';
            line += figure ? pad + row[c] : row[c] + (c + 1 < row.size() ? pad : "");
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + "\n";
    }
    return out;
}

} // namespace vm
