// The API's answers, as its documentation gives them:
//   {"status":"success","data":{"resultType":"vector","result":[
//       {"metric":{"instance":"..."},"value":[1700000000.123,"42"]}]}}
//   {"status":"error","errorType":"bad_data","error":"..."}
// read with nlohmann-json, every field's type checked.
#include "host/fleet/api.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <limits>

namespace vm::fleet {

namespace {

using nlohmann::json;

const char* type_name(ResultType t) { return t == ResultType::vector ? "vector" : "matrix"; }

// [<unix time>, "<value>"]
bool read_point(const json& j, Point& p, std::string& why) {
    if (!j.is_array() || j.size() != 2 || !j[0].is_number() || !j[1].is_string()) {
        why = "a sample is not [time, \"value\"]";
        return false;
    }
    const double t = j[0].get<double>();
    // The bound keeps the multiplication below inside long long: 1e13 seconds are 1e16
    // milliseconds, and the type holds about 9.2e18.
    if (!std::isfinite(t) || std::fabs(t) > 1e13) {
        why = "a sample's time is out of range";
        return false;
    }
    // Rounded, not truncated, since a decimal fraction is rarely exact in a double: 1700000000.123
    // gives 1700000000123.
    p.time_ms = std::llround(t * 1000.0);
    const auto& s = j[1].get_ref<const std::string&>();
    std::string_view v = s;
    if (v == "+Inf" || v == "Inf") {
        p.value = std::numeric_limits<double>::infinity();
        return true;
    }
    if (v == "-Inf") {
        p.value = -std::numeric_limits<double>::infinity();
        return true;
    }
    if (v == "NaN") {
        p.value = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    // std::from_chars takes a minus sign but no plus, so "+5" is handed over as "5".
    if (!v.empty() && v[0] == '+') v.remove_prefix(1);
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), p.value);
    // The whole text must be used up: "42abc" parses as 42 but stops early, and is refused.
    if (ec != std::errc() || end != v.data() + v.size() || v.empty()) {
        why = "a sample's value \"" + one_line(s, 40) + "\" is not a number";
        return false;
    }
    return true;
}

// True with skip set means the result is sound but carries no points to keep, and the caller drops
// it. False means why holds the reason, and the whole answer is refused.
bool read_series(const json& j, ResultType want, Series& s, bool& skip, std::string& why) {
    if (!j.is_object()) {
        why = "a result is not an object";
        return false;
    }
    const auto metric = j.find("metric");
    if (metric == j.end() || !metric->is_object()) {
        why = "a result has no \"metric\" object";
        return false;
    }
    const char* key = want == ResultType::vector ? "value" : "values";
    const auto data = j.find(key);
    if (data == j.end()) {
        // Native histograms come as "histogram(s)"; no metric asked for here is one.
        skip = j.contains("histogram") || j.contains("histograms");
        if (!skip) why = std::string("a result has no \"") + key + "\"";
        return skip;
    }
    s.labels.reserve(metric->size());
    for (const auto& [name, value] : metric->items()) {
        if (!value.is_string()) {
            why = "the label " + one_line(name, 60) + " is not a string";
            return false;
        }
        s.labels.emplace_back(name, value.get<std::string>());
    }
    if (want == ResultType::vector) {
        // A vector has a single sample directly under "value", so it is read as one point; a
        // matrix has an array of such samples under "values".
        s.points.resize(1);
        return read_point(*data, s.points[0], why);
    }
    if (!data->is_array()) {
        why = "\"values\" is not an array";
        return false;
    }
    s.points.resize(data->size());
    for (std::size_t i = 0; i < data->size(); ++i) {
        if (!read_point((*data)[i], s.points[i], why)) return false;
    }
    return true;
}

// The error answer's text: "bad_data: invalid parameter ...".
bool api_error(const json& j, std::string& text) {
    // "errorType" is optional and only prefixes the text; without a string in "error" the answer
    // does not count as an API error and the caller refuses it.
    const auto type = j.find("errorType");
    const auto message = j.find("error");
    if (message == j.end() || !message->is_string()) return false;
    text.clear();
    if (type != j.end() && type->is_string()) text = one_line(type->get<std::string>(), 60) + ": ";
    text += one_line(message->get<std::string>());
    return true;
}

} // namespace

// The pointer leads into labels, so it holds only while the series lives and its labels are
// unchanged. Null means no such label, which differs from a label with an empty value.
const std::string* Series::label(std::string_view name) const {
    for (const auto& [n, v] : labels) {
        if (n == name) return &v;
    }
    return nullptr;
}

// Checks run from the outside in: JSON, status, result type, then each result. One bad result
// fails the whole answer, and out may by then hold the series before it, so callers go by the
// return value.
bool read_answer(std::string_view body, long status, ResultType want, std::vector<Series>& out, std::string& error) {
    out.clear();
    const bool http_ok = status >= 200 && status < 300;
    const std::string http = "HTTP " + std::to_string(status);
    // Returns false so that each check can end with it. A proxy's HTML page under status 502 reads
    // "HTTP 502, and the answer is not the API's: not JSON (...)".
    auto refuse = [&](const std::string& why) {
        error = (http_ok ? "" : http + ", and ") + "the answer is not the API's: " + why;
        return false;
    };
    json j;
    try {
        j = json::parse(body);
    } catch (const json::exception& e) {
        // "[json.exception.parse_error.101] parse error at line 1, ...": the
        // reason without its tag. A number too large for a double is JSON,
        // and still refused.
        std::string_view what = e.what();
        if (const auto at = what.find("] "); at != std::string_view::npos) what.remove_prefix(at + 2);
        // An empty body is a parse error too, so it is told apart here, before the general
        // wording.
        if (body.empty()) return refuse("empty");
        if (dynamic_cast<const json::parse_error*>(&e)) return refuse("not JSON (" + one_line(what, 160) + ")");
        return refuse(one_line(what, 160));
    }
    if (!j.is_object()) return refuse("not a JSON object");
    const auto st = j.find("status");
    if (st == j.end() || !st->is_string()) return refuse("no \"status\"");
    const std::string& state = st->get_ref<const std::string&>();
    // Looked at before the HTTP status, so that the server's own reason is reported along with a
    // status such as 422 instead of being lost.
    if (state == "error") {
        std::string text;
        if (!api_error(j, text)) return refuse("an error without its \"error\" text");
        error = http_ok ? text : http + ", " + text;
        return false;
    }
    if (state != "success") return refuse("status \"" + one_line(state, 40) + "\"");
    if (!http_ok) return refuse("status success with an error status of HTTP");
    const auto data = j.find("data");
    if (data == j.end() || !data->is_object()) return refuse("no \"data\" object");
    const auto type = data->find("resultType");
    if (type == data->end() || !type->is_string()) return refuse("no \"resultType\"");
    // The result type is compared before any result is read, since it decides whether read_series
    // looks for "value" or "values".
    if (type->get_ref<const std::string&>() != type_name(want)) {
        return refuse("a " + one_line(type->get<std::string>(), 40) + " where a " + type_name(want) + " was asked for");
    }
    const auto result = data->find("result");
    if (result == data->end() || !result->is_array()) return refuse("no \"result\" array");
    out.reserve(result->size());
    std::string why;
    for (const json& r : *result) {
        Series s;
        bool skip = false;
        if (!read_series(r, want, s, skip, why)) return refuse(why);
        if (!skip) out.push_back(std::move(s));
    }
    return true;
}

std::uint64_t count_of(double value) {
    // Written as a negation because every comparison with NaN is false: NaN lands here with zero
    // and the negatives.
    if (!(value > 0)) return 0;
    // As a double this literal rounds to 2^64, so whatever passes is below that and the cast is
    // defined; converting a larger value would not be.
    if (value >= 18446744073709551615.0) return UINT64_MAX;
    return static_cast<std::uint64_t>(value);
}

std::string promql_string(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        // A double-quoted PromQL string cannot run over a line end, so a newline becomes a
        // backslash and an n.
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

// The texts become escaped alternatives: "a.b" and "c" give a\.b|c. The result is not yet quoted;
// promql_string doubles its backslashes, so that the regular expression arrives intact.
std::string regex_of(const std::vector<std::string>& texts) {
    std::string out;
    for (const std::string& t : texts) {
        if (!out.empty()) out += '|';
        for (const char c : t) {
            if (std::string_view("\\.+*?()|[]{}^$").find(c) != std::string_view::npos) out += '\\';
            out += c;
        }
    }
    return out;
}

std::string one_line(std::string_view text, std::size_t max) {
    std::string out;
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8 text
    // would turn into spaces.
    for (const char c : text.substr(0, max)) out += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? ' ' : c;
    if (text.size() > max) out += "...";
    return out;
}

} // namespace vm::fleet
