// Answers of the server's query API (/api/v1/query and query_range), read
// as the API documents them and refused with the reason otherwise; and the
// pieces of PromQL the queries are made of.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vm::fleet {

struct Point {
    long long time_ms = 0;
    double value = 0; // NaN and infinities as the server gives them
};

struct Series {
    std::vector<std::pair<std::string, std::string>> labels; // as the answer lists them
    std::vector<Point> points; // one for a vector, any number for a matrix
    const std::string* label(std::string_view name) const;
};

enum class ResultType { vector, matrix };

// The series of an answer with HTTP status `status`. Otherwise false, with
// the reason in error: "HTTP 422, execution: ..." for an error status of
// the API, or "the answer is not the API's: ..." for anything it does not
// document.
bool read_answer(std::string_view body, long status, ResultType want, std::vector<Series>& out, std::string& error);

// A sample's value as a count of bytes or files: NaN and negatives as 0,
// beyond the largest count as the largest.
std::uint64_t count_of(double value);

// A PromQL string literal of any text.
std::string promql_string(std::string_view text);
// A regular expression (RE2) that matches exactly one of the texts.
std::string regex_of(const std::vector<std::string>& texts);

// A text fit for one line of a message: control characters as spaces, cut
// after max bytes.
std::string one_line(std::string_view text, std::size_t max = 300);

} // namespace vm::fleet
