#include "report_support.h"

#include <ctime>
#include <filesystem>
#include <sstream>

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
    return vmtest::run(argv,
                       {{"VOLMETER_DRIVES", drives},
                        {"VOLMETER_TIMEOUT", std::to_string(timeout_ms)},
                        {"PATH", dir + ":/usr/bin:/bin"},
                        {"XDG_STATE_HOME", dir + "/state"}},
                       20);
}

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
    lines = lines_of(o.out);
    error = o.err;
    return o.exit_code == 0;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

std::string iso(long long unix_s) {
    const std::time_t t = static_cast<std::time_t>(unix_s);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

} // namespace vmtest
