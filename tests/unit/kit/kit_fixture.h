// Shared set-up for the window kit and interaction tests: a simulated PC in
// a given display mode, a recognisable background, and expected screens
// built from literal patches.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/volmeter.h"
#include "sim/sim_pc.h"
#include "../screen_compare.h"
#include "base/cp437.h"
#include "textwin/popup.h"
#include "textwin/screen.h"

namespace vm::test {

inline const std::string kDigitRow = [] {
    std::string r;
    for (int i = 0; i < 8; ++i) r += "1234567890";
    return r;
}();

// An expected screen: 25 rows of 80 CP437 bytes, patched with UTF-8 texts.
class Picture {
public:
    explicit Picture(const std::string& row = std::string(80, ' ')) : rows_(25, row) {}
    static Picture digits() { return Picture(kDigitRow); }
    Picture& put(int x, int y, const std::string& utf8) {
        const std::string bytes = cp437_from_utf8(utf8);
        for (std::size_t i = 0; i < bytes.size(); ++i) rows_[static_cast<std::size_t>(y - 1)][static_cast<std::size_t>(x - 1) + i] = bytes[i];
        return *this;
    }
    std::string str() const {
        std::string out;
        for (const auto& r : rows_) out += utf8_from_cp437(r) + "\n";
        return out;
    }

private:
    std::vector<std::string> rows_;
};

// Expected attributes: 25 rows of 80 bytes, patched by runs.
class AttrPicture {
public:
    explicit AttrPicture(int (*row_attr)(int y)) {
        for (int y = 1; y <= 25; ++y) rows_.emplace_back(80, row_attr(y));
    }
    AttrPicture& run(int x, int y, int count, int a) {
        for (int i = 0; i < count; ++i) rows_[static_cast<std::size_t>(y - 1)][static_cast<std::size_t>(x - 1 + i)] = a;
        return *this;
    }
    std::string str() const {
        static const char* hex = "0123456789ABCDEF";
        std::string out;
        for (const auto& r : rows_) {
            for (const int a : r) {
                out.push_back(hex[(a >> 4) & 15]);
                out.push_back(hex[a & 15]);
            }
            out += "\n";
        }
        return out;
    }

private:
    std::vector<std::vector<int>> rows_;
};

inline std::string repeat(const std::string& utf8, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += utf8;
    return out;
}

class KitTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_program_state();
        set_platform(pc);
        start_mode(7);
    }
    // The kit initialised as start-up does it for a video mode.
    void start_mode(int mode) {
        PopupWindow init;
        popup(-mode, init, "", "");
    }
    // Column digits, a background colour per row: a block put back one cell
    // or one row off shows.
    static int background_attr(int y) { return (((y % 7) + 1) << 4) | 0x0E; }
    void paint_digits() {
        for (int y = 1; y <= 25; ++y) {
            for (int x = 1; x <= 80; ++x) write_cell(x, y, background_attr(y), static_cast<std::uint8_t>('0' + x % 10));
        }
    }
    std::string row12() const { return rstrip(pc.row_text(12)); }

    SimPC pc;
};

} // namespace vm::test
