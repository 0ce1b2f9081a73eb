// Whole-screen comparisons for the tests: the 80 x 25 cells as 25 lines of
// UTF-8 text (and attributes as hex), with a row-by-row diff on failure.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "sim/sim_pc.h"
#include "base/cp437.h"

namespace vm::test {

inline std::vector<std::string> split_rows(const std::string& text) {
    std::vector<std::string> rows;
    std::string row;
    std::istringstream in(text);
    while (std::getline(in, row)) rows.push_back(row);
    return rows;
}

inline std::string rstrip(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// n cells of row y from column x, as UTF-8 text.
inline std::string cells(const SimPC& pc, int x, int y, int n) {
    std::string out;
    for (int i = 0; i < n && x + i <= 80; ++i) out += utf8_glyph(pc.char_at(x + i, y));
    return out;
}

// expected: 25 lines; trailing blanks of a line do not matter.
inline ::testing::AssertionResult screen_is(const SimPC& pc, const std::string& expected) {
    const auto want = split_rows(expected);
    std::ostringstream diff;
    bool same = want.size() == 25;
    if (!same) diff << "expected text has " << want.size() << " lines, not 25\n";
    for (int y = 1; y <= 25; ++y) {
        const std::string got = rstrip(pc.row_text(y));
        const std::string exp = y <= static_cast<int>(want.size()) ? rstrip(want[static_cast<std::size_t>(y - 1)]) : "";
        if (got != exp) {
            same = false;
            diff << "row " << y << "\n  want |" << exp << "|\n  got  |" << got << "|\n";
        }
    }
    if (same) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "screen differs:\n" << diff.str() << "whole screen:\n" << pc.screen_text();
}

// expected: 25 lines of 160 hex digits, or fewer lines/digits; '.' in the
// expectation matches any digit.
inline ::testing::AssertionResult attrs_are(const SimPC& pc, const std::string& expected) {
    const auto want = split_rows(expected);
    const auto got = split_rows(pc.attr_text());
    std::ostringstream diff;
    bool same = true;
    for (std::size_t y = 0; y < want.size() && y < got.size(); ++y) {
        bool row_same = true;
        for (std::size_t i = 0; i < want[y].size() && i < got[y].size(); ++i) {
            if (want[y][i] != '.' && want[y][i] != got[y][i]) row_same = false;
        }
        if (!row_same) {
            same = false;
            diff << "row " << (y + 1) << "\n  want " << want[y] << "\n  got  " << got[y] << "\n";
        }
    }
    if (same) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "attributes differ:\n" << diff.str() << "whole attributes:\n" << pc.attr_text();
}

} // namespace vm::test
