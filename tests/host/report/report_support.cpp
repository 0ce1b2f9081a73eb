/*
 * Runs the installed program and the outside tools that its reports are compared with, and turns
 * their output into values a test can check. An Installed copies the program and its help file
 * into one folder, and its run starts that copy with an environment pointing back at the folder.
 * The df and JSON helpers start a command and parse its text. A NodeExporter starts its server in
 * the constructor, hands pages out through metrics, and ends the process in the destructor;
 * series_value then picks a number from such a page.
 */
#include "report_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <thread>

namespace vmtest {

namespace fs = std::filesystem;

Installed::Installed(const std::string& in) : dir(in.empty() ? temp.path : in) {
    fs::create_directories(dir);
    exe = dir + "/volmeter";
    fs::copy_file(VMTEST_VOLMETER, exe, fs::copy_options::overwrite_existing);
    fs::copy_file(VMTEST_HELP_FILE, dir + "/VOLMETER.HLP", fs::copy_options::overwrite_existing);
}

Outcome Installed::run(const std::vector<std::string>& args, const std::string& drives, int timeout_ms) const {
    std::vector<std::string> argv = {exe};
    argv.insert(argv.end(), args.begin(), args.end());
    // PATH begins with the copy's own folder and the state home lies under it, so settings and
    // state come from this installation and not from the user's.
    return vmtest::run(argv,
                       {{"VOLMETER_DRIVES", drives},
                        {"VOLMETER_TIMEOUT", std::to_string(timeout_ms)},
                        {"PATH", dir + ":/usr/bin:/bin"},
                        {"XDG_STATE_HOME", dir + "/state"}},
                       20);
}

// Each df prints a header before its figures, so three words are skipped in the first output and
// two in the second. -B1 makes the sizes exact bytes. On false, out may be partly filled.
bool df_figures(const std::string& path, DfFigures& out) {
    const Outcome b = vmtest::run({"/usr/bin/df", "-B1", "--output=size,used,avail", path});
    const Outcome i = vmtest::run({"/usr/bin/df", "--output=itotal,iavail", path});
    if (b.exit_code != 0 || i.exit_code != 0) return false;
    std::istringstream bs(b.out), is(i.out);
    std::string h;
    return static_cast<bool>(bs >> h >> h >> h >> out.size >> out.used >> out.avail) &&
           static_cast<bool>(is >> h >> h >> out.inodes >> out.ifree);
}

bool json_check(const std::vector<std::string>& args, std::vector<std::string>& lines, std::string& error) {
    std::vector<std::string> argv = {"/usr/bin/python3", VMTEST_JSON_CHECK, VMTEST_SCHEMA};
    argv.insert(argv.end(), args.begin(), args.end());
    const Outcome o = vmtest::run(argv);
    // Filled on failure too, so that a test can print what the checker said.
    lines = lines_of(o.out);
    error = o.err;
    return o.exit_code == 0;
}

// A final newline adds no empty line: "a\nb\n" gives two lines, "a\n\nb" three, and empty text
// none.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

std::string iso(long long unix_s) {
    const std::time_t t = static_cast<std::time_t>(unix_s);
    std::tm tm{};
    // UTC, as the Z in the format promises: 0 gives 1970-01-01T00:00:00Z.
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

} // namespace vmtest

namespace vmtest {

NodeExporter::NodeExporter(const std::vector<std::string>& collector_args, bool own_mounts) : own_mounts_(own_mounts) {
    // A free port: the kernel picks one, we give it on.
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, which asks bind for a free one; getsockname then tells which it was.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
        port_ = ntohs(a.sin_port);
    }
    // Closed before the fork, as the exporter must bind this port itself.
    close(s);
    std::vector<std::string> argv;
    if (own_mounts) argv = {"/usr/bin/unshare", "--pid", "--fork", "--mount-proc", "--kill-child"};
    argv.push_back(kNodeExporter);
    argv.push_back("--web.listen-address=127.0.0.1:" + std::to_string(port_));
    argv.push_back("--collector.disable-defaults");
    argv.insert(argv.end(), collector_args.begin(), collector_args.end());
    pid_ = fork();
    if (pid_ == 0) {
        std::vector<char*> args;
        for (auto& arg : argv) args.push_back(arg.data());
        args.push_back(nullptr);
        const int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        execv(args[0], args.data());
        // _exit leaves the parent's buffers and exit handlers, copied by fork, alone.
        _exit(127);
    }
}

NodeExporter::~NodeExporter() {
    // After a failed fork pid_ is -1, and kill would signal every process it may reach.
    if (pid_ > 0) {
        // unshare passes no signal on; killed, it takes its child with it.
        kill(pid_, own_mounts_ ? SIGKILL : SIGTERM);
        int status = 0;
        // Reaps the child, which would otherwise stay a zombie.
        waitpid(pid_, &status, 0);
    }
}

// The server needs time to start listening, so an empty page means another try: up to 100, with 50
// ms between them, about 5 seconds of waiting besides the requests.
std::string NodeExporter::metrics() {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string page = get("/metrics");
        if (!page.empty()) return page;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
}

std::string NodeExporter::get(const std::string& path) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    timeval tv{2, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        // With HTTP/1.0 the server closes the connection after its reply, which ends the read
        // loop.
        const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        if (write(s, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
            char buf[65536];
            for (ssize_t n; (n = read(s, buf, sizeof buf)) > 0;) reply.append(buf, static_cast<std::size_t>(n));
        }
    }
    close(s);
    const std::size_t body = reply.find("\r\n\r\n");
    return reply.starts_with("HTTP/1.") && reply.find(" 200 ") != std::string::npos && body != std::string::npos
               ? reply.substr(body + 4)
               : std::string();
}
// Takes the first line with the prefix and reads the number after its last space, so spaces in
// label values do no harm: 'm{a="b c"} 42' gives 42. Without a match value is left as it was.
bool series_value(const std::string& page, const std::string& prefix, double& value) {
    std::istringstream in(page);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(prefix)) {
            value = std::strtod(line.c_str() + line.rfind(' ') + 1, nullptr);
            return true;
        }
    }
    return false;
}

} // namespace vmtest
