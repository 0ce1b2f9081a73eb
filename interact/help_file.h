// The help file: found and indexed at start-up, read a page at a time.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vm {

inline constexpr int kHelpMarkers = 50;
inline constexpr int kHelpPages = 20;
inline constexpr int kHelpPageLines = 20;
inline constexpr int kHelpLineWidth = 73; // shown characters of a text line
inline constexpr int kHelpReadWidth = 80; // characters of a line read at a time
inline constexpr int kHelpHeadingWidth = 54;

struct HelpFile {
    int available = 0;
    std::string text; // the whole file, read once at start-up
    std::array<std::int32_t, kHelpMarkers> topic_offsets{};
    std::int16_t last_topic = 0;
    std::int16_t loaded_topic = -1;
    std::array<std::int32_t, kHelpPages> page_offsets{};
    std::int16_t last_page = 0;
    std::int16_t page_rows = 0;
    std::int16_t page_lines = 0;
    std::string page_text;
    std::string heading;
    std::string line;
};

extern HelpFile help_file;

enum class PageEnd { end_of_page, end_of_topic };

// The message shown at start-up when there is no usable help file.
extern const std::string_view kHelpMissingMessage;

void open_help_file();
void load_help_topic(int topic);
PageEnd read_help_page(int page);
bool has_next_help_page(int topic, int page);

} // namespace vm
