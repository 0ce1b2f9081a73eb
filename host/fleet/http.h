// The fleet's HTTP: GETs of the server's API, all of a round at once on
// libcurl's multi interface, under the deadline of the whole call.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace vm::fleet {

using Clock = std::chrono::steady_clock;

// Where to ask and as whom.
struct Endpoint {
    std::string base;  // the URL as given, for messages
    std::string token; // bearer token, empty for none
    int deadline_ms = 0;
};

struct Get {
    std::string what; // for messages: the query
    std::string path; // below the base URL: "api/v1/query"
    std::vector<std::pair<std::string, std::string>> params;
    // The answer.
    long status = 0;
    std::string body;
    std::string redirect; // where a 3xx answer sends the client (not followed)
};

// The base URL with path and params, encoded by libcurl; false with the
// reason when the base is no URL.
bool api_url(const std::string& base, const Get& get, std::string& url, std::string& error);

// Holds the connections from one round to the next.
class Session {
public:
    Session(const Endpoint& endpoint, Clock::time_point deadline);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    // Every get of the round at once. false with one line in error when
    // one of them got no answer in time (any HTTP status is an answer).
    bool run(std::vector<Get>& gets, std::string& error);

private:
    Endpoint endpoint_;
    Clock::time_point deadline_;
    void* multi_ = nullptr; // CURLM
};

} // namespace vm::fleet
