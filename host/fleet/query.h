// One round of queries: asked at once, every answer read, the first
// failure in the order of the queries given as the error.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "host/fleet/api.h"
#include "host/fleet/fleet.h"
#include "host/fleet/http.h"

namespace vm::fleet {

struct Query {
    std::string expr;
    bool range = false; // query_range (a matrix) rather than an instant query (a vector)
    bool matrix = false; // an instant query of a range: the raw samples
    // time for an instant query (empty: the server's now); start, end and step for a range
    std::vector<std::pair<std::string, std::string>> params;
};

// The answers in the order of the queries; kFleetOk, or the error's kind
// with one line in error.
int ask(Session& session, const Endpoint& endpoint, const std::vector<Query>& queries,
        std::vector<std::vector<Series>>& answers, std::string& error);

// Seconds since 1970 with milliseconds, as the API takes times.
std::string api_time(long long ms);

} // namespace vm::fleet
