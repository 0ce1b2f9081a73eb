// The program with --from when the engine fails it: volmeter hands the
// command line over to volmeter-fleet, which says what failed in one line
// and ends with 1 (UNKNOWN, 3, under --check), within the deadline and a
// second however the server fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>

#include "fleet_support.h"
#include "support.h"

using namespace vmtest;

namespace {

// The limit given to the program through VOLMETER_TIMEOUT. The "no answer within 1000 ms" text of
// the silent server repeats this number, so the two change together.
constexpr int kDeadlineMs = 1000;

// Runs the program under test with --state pointing at a fresh folder, which lives until the run
// has returned. The proxy variables are blanked so that a proxy set on the developer's machine
// can't take the requests meant for 127.0.0.1.
Outcome volmeter(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {VMTEST_VOLMETER};
    argv.insert(argv.end(), args.begin(), args.end());
    TempDir state;
    argv.push_back("--state");
    argv.push_back(state.path);
    return run(argv, {{"VOLMETER_TIMEOUT", std::to_string(kDeadlineMs)}, {"http_proxy", ""}, {"HTTP_PROXY", ""},
                      {"all_proxy", ""}, {"ALL_PROXY", ""}},
               10);
}


struct Failing {
    const char* name;
    std::function<Reply(const std::string&)> answer; // empty: nothing listens
    std::string says; // after "URL: "
};

} // namespace

TEST(FleetProgram, EveryFailureIsOneLineAndItsExitCode) {
    // The quotes around query are escaped inside the JSON, while the expected message has them
    // plain: the error text has to be decoded, not copied out raw.
    const std::string api_error = R"({"status":"error","errorType":"bad_data","error":"invalid parameter \"query\": parse error"})";
    const std::vector<Failing> cases = {
        {"closed port", {}, "Connection refused"},
        {"accepts, never answers", [](const std::string&) { return Reply{200, "", "application/json", true}; },
         "no answer within 1000 ms"},
        {"HTTP 500", [](const std::string&) { return Reply{500, "<html>Internal Server Error</html>", "text/html", false}; },
         "up: HTTP 500, and the answer is not the API's: not JSON"},
        {"API error", [&](const std::string&) { return Reply{400, api_error, "application/json", false}; },
         "up: HTTP 400, bad_data: invalid parameter \"query\": parse error"},
        {"malformed answer", [](const std::string&) { return Reply{200, R"({"status":"success","data":{"resultType":"vec)", "application/json", false}; },
         "up: the answer is not the API's: not JSON"},
    };
    std::printf("[ timing   ] %-24s %-8s %9s  %s\n", "failure", "output", "wall", "what it says");
    for (const Failing& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<CannedServer> server;
        // Only the closed port case keeps this address; a case with an answer replaces it with its
        // server's own.
        std::string url = "http://127.0.0.1:" + std::to_string(free_port()) + "/";
        if (c.answer) {
            // The query of `up` fails as the case says; the others are fine.
            server = std::make_unique<CannedServer>([&](const std::string& target) {
                // Both forms are needed because the parameter may stand in the middle of the
                // target or at its end. A plain search for "query=up" would also catch longer
                // names that begin with up.
                if (target.find("query=up&") != std::string::npos || target.ends_with("query=up")) return c.answer(target);
                // A server that hangs does so for every query. In the other cases the remaining
                // queries get a valid empty vector, so `up` is the one failure there is to report.
                if (c.answer(target).hang) return c.answer(target);
                return Reply{200, R"({"status":"success","data":{"resultType":"vector","result":[]}})", "application/json", false};
            });
            url = server->url();
        }
        // --check reports on stdout and ends with 3, --json reports on stderr and ends with 1; the
        // other stream has to stay empty.
        for (const bool check : {false, true}) {
            const Outcome o = volmeter(check ? std::vector<std::string>{"--check", "--from", url}
                                             : std::vector<std::string>{"--json", "--from", url});
            const std::string line = check ? o.out : o.err;
            std::printf("[ timing   ] %-24s %-8s %7.0f ms  %s", c.name, check ? "--check" : "--json", o.seconds * 1000,
                        line.c_str());
            EXPECT_EQ(o.exit_code, check ? 3 : 1) << o.out << o.err;
            // The first newline has to be the last character, which rules out a second line as
            // well as an unfinished one. Empty output gets past this, with npos on both sides, and
            // fails at the comparison of the head below.
            EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line: " << line;
            const std::string head = check ? "VOLMETER UNKNOWN - " + url + ": " : "volmeter: " + url + ": ";
            EXPECT_EQ(line.substr(0, head.size() + c.says.size()), head + c.says) << line;
            EXPECT_TRUE(check ? o.err.empty() : o.out.empty()) << (check ? o.err : o.out);
            // 1000 / 1000.0 + 1.0 gives 2 seconds of wall time, process start included.
            EXPECT_LT(o.seconds, kDeadlineMs / 1000.0 + 1.0);
        }
    }
}

// Nothing has to listen on port 9: the expected texts name the setting at fault, not a failed
// connection. A refused setting ends with 2, or with 3 under --check.
TEST(FleetProgram, SettingsThatCannotWorkAreRefusedBeforeAsking) {
    TempDir dir;
    // Mode 0644 lets group and others read the file, which is what the token case below needs to
    // be refused.
    write_text(dir.path + "/token", "secret\n", 0644);
    const struct {
        std::vector<std::string> args;
        int exit_code;
        std::string says;
    } cases[] = {
        {{"--json", "--from", "http://ann:pw@127.0.0.1:9/"}, 2, "volmeter: a URL with a user or a password in it is refused"},
        {{"--json", "--from", "ftp://127.0.0.1:9/"}, 2, "volmeter: "},
        {{"--json", "--from", "http://127.0.0.1:9/", "--token-file", dir.path + "/token"}, 2,
         "volmeter: " + dir.path + "/token: the token file may be read or written by others (mode 0644)"},
        {{"--json", "--from", "http://127.0.0.1:9/", "--host", "(web"}, 2, "volmeter: --host (web: not a regular expression"},
        {{"--json", "--host", "web"}, 2, "volmeter: --token-file, --host and --mount go with --from only"},
        {{"--check", "--from", "http://127.0.0.1:9/", "/tmp"}, 3, "VOLMETER UNKNOWN - /tmp: a path of this machine"},
    };
    for (const auto& c : cases) {
        const Outcome o = volmeter(c.args);
        const std::string line = c.exit_code == 3 ? o.out : o.err;
        EXPECT_EQ(o.exit_code, c.exit_code) << line;
        EXPECT_EQ(line.substr(0, c.says.size()), c.says) << line;
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
    }
}

TEST(FleetProgram, WithoutTheFleetsExecutableItSaysSoInOneLine) {
    // A copy of volmeter alone in a folder: nothing to hand --from over to.
    TempDir dir;
    ASSERT_TRUE(sh("cp " + shell_quote(VMTEST_VOLMETER) + " " + shell_quote(dir.path + "/volmeter")));
    // Calls run directly, since the volmeter helper would start the built program and not this
    // lone copy. The expected message shows that volmeter-fleet is looked for in the folder of the
    // executable.
    const Outcome o = run({dir.path + "/volmeter", "--json", "--from", "http://127.0.0.1:9/"});
    EXPECT_EQ(o.exit_code, 2);
    EXPECT_EQ(o.err, "volmeter: --from reads a fleet with " + dir.path +
                         "/volmeter-fleet, which cannot be started (No such file or directory)\n");
    EXPECT_TRUE(o.out.empty());
}

namespace {

// A value of the query string of a target, as it stands (the test's
// parameters need no decoding).
double param(const std::string& target, const std::string& name) {
    // Takes the first match; atof stops at the "&" that follows, so "start=100&end=200" gives 100
    // for start. A missing parameter gives 0.
    const std::size_t at = target.find(name + "=");
    return at == std::string::npos ? 0 : std::atof(target.c_str() + at + name.size() + 1);
}

} // namespace

// Letters go to the filesystems that need attention first: the soonest
// full at the pace of the engine's month, then the most in use; the
// records' forecast is the engine's pace.
TEST(FleetProgram, LettersGoToTheSoonestFullThenTheMostInUse) {
    struct Fs {
        std::string host, mount;
        double size, free_now, per_day; // free space falls by per_day bytes a day
    };
    // The most used filesystem isn't the soonest full, and /later and /half are equally used, so
    // neither use alone nor the order of this list gives the expected letters.
    const std::vector<Fs> fleet = {
        {"web", "/full-soon", 4000e9, 800e9, 100e9}, // 80 % in use, full in 8 days
        {"db", "/most-used", 1000e9, 100e9, 0},      // 90 % in use, not filling
        {"web", "/later", 1000e9, 500e9, 10e9},      // 50 % in use, full in 50 days
        {"db", "/half", 1000e9, 500e9, 0},           // 50 % in use, not filling
    };
    const double now = static_cast<double>(now_ms()) / 1000;
    const auto series = [&](const Fs& f, const std::string& values) {
        return R"({"metric":{"instance":")" + f.host + R"(:9100","job":"node","mountpoint":")" + f.mount +
               R"(","device":"/dev/x","fstype":"ext4"},)" + values + "}";
    };
    // Answers both instant and range queries from the table above. The handler holds fleet, now
    // and series by reference, so they have to be declared before the server.
    CannedServer server([&](const std::string& target) {
        const bool range = target.find("query_range") != std::string::npos;
        std::string result;
        for (const Fs& f : fleet) {
            // The target alone decides this break and the one further down, so a query gets either
            // all four filesystems or an empty, still successful result.
            if (target.find("query=volmeter_") != std::string::npos) break;
            const bool size = target.find("size_bytes") != std::string::npos;
            const bool free = target.find("free_bytes") != std::string::npos || target.find("avail_bytes") != std::string::npos;
            std::string values;
            if (range) {
                values = "\"values\":[";
                // The step has to be above 0 or the loop would never end.
                for (double t = param(target, "start"); t <= param(target, "end"); t += param(target, "step")) {
                    // Free space is traced back from now: /full-soon has 800e9 bytes free today,
                    // 900e9 a day ago and 3800e9 thirty days ago, still below its size of 4000e9.
                    const double v = size ? f.size : f.free_now + f.per_day * (now - t) / 86400;
                    values += (values.back() == '[' ? "" : ",") + ("[" + std::to_string(t) + ",\"" + std::to_string(v) + "\"]");
                }
                values += "]";
            } else {
                // An instant query gets the size, the free bytes, 1 for `up`, and 0 for anything
                // else.
                const double v = size ? f.size : free ? f.free_now : target.find("query=up") != std::string::npos ? 1 : 0;
                values = "\"value\":[" + std::to_string(now) + ",\"" + std::to_string(v) + "\"]";
            }
            if (!size && !free && target.find("node_filesystem_") == std::string::npos && target.find("query=up") == std::string::npos) break;
            result += (result.empty() ? "" : ",") + series(f, values);
        }
        return Reply{200, std::string(R"({"status":"success","data":{"resultType":")") + (range ? "matrix" : "vector") +
                               R"(","result":[)" + result + "]}}",
                     "application/json", false};
    });
    const Outcome o = volmeter({"--json", "--from", server.url()});
    ASSERT_EQ(o.exit_code, 0) << o.err;
    std::vector<std::string> order;
    std::map<std::string, std::string> forecast;
    // Reads the records by text search, so it relies on JSON without spaces after the colons and
    // on host, mount and full_in_days following letter within each record. The numbers added to
    // the positions are the lengths of the searched keys.
    for (std::size_t at = o.out.find("\"letter\":\""); at != std::string::npos; at = o.out.find("\"letter\":\"", at + 1)) {
        const std::size_t host = o.out.find("\"host\":\"", at) + 8, mount = o.out.find("\"mount\":\"", at) + 9;
        const std::string name = o.out.substr(host, o.out.find('"', host) - host) + ":" +
                                 o.out.substr(mount, o.out.find('"', mount) - mount);
        order.push_back(o.out.substr(at + 10, 1) + " " + name);
        const std::size_t full = o.out.find("\"full_in_days\":", at) + 15;
        // The forecast is unquoted and ends at a comma or a brace; it's kept as text so that null
        // can be compared too.
        forecast[name] = o.out.substr(full, o.out.find_first_of(",}", full) - full);
    }
    // The filling ones come first, 8 days before 50, then the others by use, 90 % before 50 %. The
    // host carries :9100 because the instance label does.
    EXPECT_EQ(order, (std::vector<std::string>{"C web:9100:/full-soon", "D web:9100:/later",
                                               "E db:9100:/most-used", "F db:9100:/half"}))
        << o.out;
    // 800e9 free at 100e9 a day makes 8.0 days, and 500e9 at 10e9 makes 50.0; without a fall in
    // free space the forecast is null.
    EXPECT_EQ(forecast["web:9100:/full-soon"], "8.0");
    EXPECT_EQ(forecast["web:9100:/later"], "50.0");
    EXPECT_EQ(forecast["db:9100:/most-used"], "null");
}
