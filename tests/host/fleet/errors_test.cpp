// The fleet's calls when the server fails them: nothing listening, a
// server that takes the connection and never answers, HTTP errors, the
// API's error answers and answers the API does not document, plain HTTP
// where TLS was asked, and a certificate nobody signed. Each gives one
// line that says what failed, in about the time it takes to find out.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "fleet_support.h"
#include "host/fleet/fleet.h"
#include "support.h"

using namespace vmtest;

namespace {

// The never-answers test spells this value out as "2000 ms" in the error it expects, so a new
// default deadline needs that text changed too.
constexpr int kDeadlineMs = vm::kFleetDefaultDeadlineMs;

// One call's outcome with the time it took, so a test can check code, message and duration
// together. The result starts at -1 until a call has written its own.
struct Timed {
    int result = -1;
    std::string error;
    double seconds = 0;
};

// Asks once and drops the survey itself, since these tests look at how the call fails. The clock
// starts after the settings are filled in, so the seconds are those of the call alone.
Timed survey(const std::string& url, int deadline_ms = kDeadlineMs) {
    vm::FleetSettings s;
    s.url = url;
    s.deadline_ms = deadline_ms;
    vm::FleetSurvey out;
    Timed t;
    const auto t0 = Clock::now();
    t.result = vm::survey_fleet(s, out, t.error);
    t.seconds = since(t0);
    return t;
}

// The same measurement for the history call. It sets no deadline and so runs with the one
// FleetSettings starts with; the never-answers test holds it to kDeadlineMs all the same, so the
// two must agree.
Timed history(const std::string& url) {
    vm::FleetSettings s;
    s.url = url;
    vm::FleetHistory out;
    Timed t;
    const auto t0 = Clock::now();
    t.result = vm::fleet_history(s, "web1", "/", now_ms(), 30, out, t.error);
    t.seconds = since(t0);
    return t;
}

void report(const std::string& name, const Timed& t) {
    std::printf("[ timing   ] %-44s %8.1f ms  %s\n", name.c_str(), t.seconds * 1000, t.error.c_str());
}

// Wraps series in a successful instant-query answer. The text is pasted in as it stands, so the
// caller gives complete JSON objects, or deliberately wrong ones, and nothing is escaped.
std::string vector_of(const std::string& series) {
    return R"({"status":"success","data":{"resultType":"vector","result":[)" + series + "]}}";
}

// A proxy named in the environment could take these requests in place of the local servers, and
// the errors would then be the proxy's. The variables are removed before each test and not put
// back, so they stay unset for the rest of the process.
class NoProxy : public testing::Test {
protected:
    void SetUp() override {
        for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) unsetenv(v);
    }
};

using FleetFailures = NoProxy;

TEST_F(FleetFailures, ClosedPortIsOneLineAtOnce) {
    // Nothing is started on this port, so the system refuses the connection.
    const std::string url = "http://127.0.0.1:" + std::to_string(free_port()) + "/";
    const Timed t = survey(url);
    report("closed port", t);
    EXPECT_EQ(t.result, vm::kFleetUnreachable);
    EXPECT_EQ(t.error, url + ": Connection refused");
    // Well under the deadline of two seconds: a refusal must be passed on at once, not waited out.
    EXPECT_LT(t.seconds, 1.0);
}

TEST_F(FleetFailures, ServerThatNeverAnswersEndsAtTheDeadline) {
    CannedServer server([](const std::string&) {
        Reply r;
        r.hang = true;
        return r;
    });
    // Both calls go to the same server, which must hold up each of them alike.
    for (const bool of_history : {false, true}) {
        const Timed t = of_history ? history(server.url()) : survey(server.url());
        report(of_history ? "accepts, never answers (history)" : "accepts, never answers", t);
        EXPECT_EQ(t.result, vm::kFleetUnreachable);
        EXPECT_EQ(t.error, server.url() + ": no answer within 2000 ms");
        // The lower bound shows that the call waited its time out and did not fail early for
        // another reason; the 0.05 s allow for clock rounding. With 2000 ms the accepted range is
        // 1.95 s up to 3 s.
        EXPECT_GE(t.seconds, kDeadlineMs / 1000.0 - 0.05);
        EXPECT_LT(t.seconds, kDeadlineMs / 1000.0 + 1.0);
    }
    EXPECT_FALSE(server.heads().empty()); // it was asked, and took the request
}

// One metric's query fails, the others are answered: the error is that one's.
struct BadAnswer {
    const char* name;
    // Sent along with the body. The malformed cases use 200, so that the body alone is the reason
    // for the refusal.
    int status;
    std::string body;
    std::string expected; // after "URL: node_filesystem_files_free: "; a prefix where it ends in "..."
};

TEST_F(FleetFailures, ErrorStatusesAndUndocumentedAnswersAreRefusedWithTheirReason) {
    const std::string fine = vector_of("");
    // The bodies are raw strings, so a \n in one is a JSON escape that becomes a real newline only
    // when parsed. The "execution" case relies on this: its message arrives with a line break and
    // must be reported with a space in its place.
    const std::vector<BadAnswer> cases = {
        {"HTTP 500 with the API's error", 500, R"({"status":"error","errorType":"internal","error":"storage is closed"})",
         "HTTP 500, internal: storage is closed"},
        {"HTTP 500 with a page of HTML", 500, "<html><body>Internal Server Error</body></html>",
         "HTTP 500, and the answer is not the API's: not JSON (parse error at line 1, column 1: ..."},
        {"API error: bad_data", 400,
         R"({"status":"error","errorType":"bad_data","error":"invalid parameter \"query\": 1:5: parse error"})",
         "HTTP 400, bad_data: invalid parameter \"query\": 1:5: parse error"},
        {"API error: execution, a newline in it", 422,
         R"({"status":"error","errorType":"execution","error":"query processing would load too many samples\ninto memory"})",
         "HTTP 422, execution: query processing would load too many samples into memory"},
        {"API error: timeout", 503, R"({"status":"error","errorType":"timeout","error":"query timed out in expression evaluation"})",
         "HTTP 503, timeout: query timed out in expression evaluation"},
        {"malformed: not JSON", 200, "node_filesystem_files_free 12",
         "the answer is not the API's: not JSON (parse error at line 1, ..."},
        {"malformed: cut short", 200, R"({"status":"success","data":{"resultType":"vector","result":[{"met)",
         "the answer is not the API's: not JSON (parse error at line 1, column 6..."},
        {"malformed: empty", 200, "", "the answer is not the API's: empty"},
        {"malformed: a number beyond any double", 200, vector_of(R"({"metric":{},"value":[1e999,"1"]})"),
         "the answer is not the API's: number overflow parsing '1e999'"},
        {"malformed: no data", 200, R"({"status":"success"})", "the answer is not the API's: no \"data\" object"},
        {"malformed: a matrix for an instant query", 200,
         R"({"status":"success","data":{"resultType":"matrix","result":[]}})",
         "the answer is not the API's: a matrix where a vector was asked for"},
        {"malformed: value not a number", 200,
         vector_of(R"({"metric":{"mountpoint":"/"},"value":[1700000000.5,"many"]})"),
         "the answer is not the API's: a sample's value \"many\" is not a number"},
        {"malformed: value without its time", 200, vector_of(R"({"metric":{"mountpoint":"/"},"value":["1"]})"),
         "the answer is not the API's: a sample is not [time, \"value\"]"},
        {"malformed: label not a string", 200, vector_of(R"({"metric":{"mountpoint":7},"value":[1700000000,"1"]})"),
         "the answer is not the API's: the label mountpoint is not a string"},
        {"malformed: unknown status", 200, R"({"status":"partial"})", "the answer is not the API's: status \"partial\""},
    };
    for (const BadAnswer& c : cases) {
        SCOPED_TRACE(c.name);
        // The handler sees the request's target, which carries the query, and spoils the one
        // metric. It holds c and fine by reference; both outlive the server, which is made anew
        // for each case.
        CannedServer server([&](const std::string& target) {
            if (target.find("node_filesystem_files_free") != std::string::npos) return Reply{c.status, c.body, "application/json", false};
            return Reply{200, fine, "application/json", false};
        });
        const Timed t = survey(server.url());
        report(c.name, t);
        // Even a 500 or 503 counts as a bad answer, not as unreachable, because the server did
        // reply.
        EXPECT_EQ(t.result, vm::kFleetBadAnswer);
        const std::string expected = server.url() + ": node_filesystem_files_free: " + c.expected;
        if (expected.ends_with("...")) {
            // The three dots are cut off and the rest compared as a prefix: "column 6..." becomes
            // "column 6", which accepts column 6 as well as 60 to 69. An error shorter than the
            // prefix fails the comparison.
            EXPECT_EQ(t.error.substr(0, expected.size() - 3), expected.substr(0, expected.size() - 3));
            // The parser's own words are left open, but the parenthesis begun at "not JSON (" must
            // be closed at the end of the line.
            EXPECT_EQ(t.error.back(), ')');
        } else {
            EXPECT_EQ(t.error, expected);
        }
        EXPECT_EQ(t.error.find('\n'), std::string::npos);
        EXPECT_LT(t.seconds, 1.0);
    }
}

TEST_F(FleetFailures, RedirectIsNotFollowed) {
    // Declared before the server that points to it, so it is still there whenever that server's
    // handler asks for its URL.
    CannedServer elsewhere([](const std::string&) { return Reply{200, vector_of(""), "application/json", false}; });
    CannedServer server([&](const std::string&) {
        // The last field is a raw header line and brings its own line ending.
        return Reply{301, "", "text/html", false, "Location: " + elsewhere.url() + "prometheus/\r\n"};
    });
    const Timed t = survey(server.url());
    report("a redirect", t);
    EXPECT_EQ(t.result, vm::kFleetBadAnswer);
    EXPECT_EQ(t.error, server.url() + ": HTTP 301, a redirect to " + elsewhere.url() + "prometheus/ (not followed: give that URL)");
    // The message alone would not prove it: no request at all may have reached the second server.
    EXPECT_TRUE(elsewhere.heads().empty());
}

TEST_F(FleetFailures, TlsIsVerified) {
    // Plain HTTP where https was asked for.
    CannedServer plain([](const std::string&) { return Reply{200, vector_of(""), "application/json", false}; });
    // Put together by hand from the port, because the scheme has to differ from the one the server
    // speaks.
    const std::string url = "https://127.0.0.1:" + std::to_string(plain.port()) + "/";
    Timed t = survey(url);
    report("https to a plain HTTP server", t);
    EXPECT_EQ(t.result, vm::kFleetUnreachable);
    EXPECT_EQ(t.error.rfind(url + ": ", 0), 0u) << t.error;
    // Just this word is looked for, so the TLS library's exact wording may vary.
    EXPECT_NE(t.error.find("SSL"), std::string::npos) << t.error;

    // A certificate of its own making.
    if (!exists("/usr/bin/openssl")) GTEST_SKIP() << "no /usr/bin/openssl for a TLS server";
    TempDir dir;
    ASSERT_TRUE(sh("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1"
                   " -keyout " + dir.path + "/key.pem -out " + dir.path + "/cert.pem 2>/dev/null"));
    const int port = free_port();
    Process tls({"openssl", "s_server", "-quiet", "-www", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
                 dir.path + "/cert.pem", "-key", dir.path + "/key.pem"},
                dir.path + "/s_server.log");
    const std::string self_signed = "https://127.0.0.1:" + std::to_string(port) + "/";
    // The server needs a moment before it listens, and until then the connection is refused. Any
    // other outcome ends the wait, and t keeps that last try for the checks below. The pauses add
    // up to at most 5 s (100 times 50 ms).
    for (int i = 0; i < 100; ++i) {
        t = survey(self_signed);
        if (t.error.find("Connection refused") == std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    report("https, a self-signed certificate", t);
    // A failed handshake counts as unreachable, since no HTTP answer ever came through it.
    EXPECT_EQ(t.result, vm::kFleetUnreachable);
    EXPECT_EQ(t.error, self_signed + ": SSL certificate problem: self-signed certificate");
}

} // namespace
