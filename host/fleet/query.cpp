/*
 * Sends a round of PromQL queries to the server and parses the answers into series, each at the
 * position of its query. ask turns the queries into Gets, lets the Session run them together, then
 * reads the answers in order and stops at the first bad one. api_time writes the times that go
 * into their params.
 */
#include "host/fleet/query.h"

#include <cstdio>
#include <cstdlib>

namespace vm::fleet {

int ask(Session& session, const Endpoint& endpoint, const std::vector<Query>& queries,
        std::vector<std::vector<Series>>& answers, std::string& error) {
    std::vector<Get> gets(queries.size());
    for (std::size_t i = 0; i < queries.size(); ++i) {
        gets[i].what = queries[i].expr;
        gets[i].path = queries[i].range ? "api/v1/query_range" : "api/v1/query";
        gets[i].params.emplace_back("query", queries[i].expr);
        for (const auto& p : queries[i].params) gets[i].params.push_back(p);
    }
    // Here answers still holds what the caller passed in. Past this point it is replaced, and
    // after a bad answer it may be filled only in part.
    if (!session.run(gets, error)) return kFleetUnreachable;
    answers.assign(queries.size(), {});
    for (std::size_t i = 0; i < queries.size(); ++i) {
        // A query at one instant can return a matrix too, when its expression is a bare range such
        // as name[3600s]. That is how fleet_history gets raw samples.
        const ResultType want = queries[i].range || queries[i].matrix ? ResultType::matrix : ResultType::vector;
        std::string why;
        if (gets[i].status >= 300 && gets[i].status < 400 && !gets[i].redirect.empty()) {
            // Not followed: the credentials would go along.
            error = endpoint.base + ": HTTP " + std::to_string(gets[i].status) + ", a redirect to " +
                    one_line(gets[i].redirect, 200) + " (not followed: give that URL)";
            return kFleetBadAnswer;
        }
        if (!read_answer(gets[i].body, gets[i].status, want, answers[i], why)) {
            error = endpoint.base + ": " + one_line(queries[i].expr, 160) + ": " + why;
            return kFleetBadAnswer;
        }
    }
    return kFleetOk;
}

std::string api_time(long long ms) {
    char buf[32];
    const long long s = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    // Padded to three digits: 1005 ms is "1.005", where "1.5" would be half a second off.
    std::snprintf(buf, sizeof buf, "%lld.%03lld", s, ms - s * 1000);
    return buf;
}

} // namespace vm::fleet
