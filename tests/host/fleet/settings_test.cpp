// The fleet's settings before anything is asked, the credentials as the
// server receives them, and which filesystems count.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "fleet_support.h"
#include "host/fleet/fleet.h"
#include "host/linux/drives/mounts.h"
#include "support.h"

using namespace vmtest;

namespace {

const std::string kEmptyVector = R"({"status":"success","data":{"resultType":"vector","result":[]}})";

TEST(FleetSettings, UrlsAndFiltersAreCheckedBeforeAsking) {
    struct Case {
        std::string url, host, mount;
        int result;
        std::string error; // "" for any, when result is ok
    };
    const std::vector<Case> cases = {
        {"http://127.0.0.1:9090/", "", "", vm::kFleetOk, ""},
        {"https://prom.example:9090/prefix/", "^web", "^/srv", vm::kFleetOk, ""},
        {"http://admin:secret@127.0.0.1:9090/", "", "", vm::kFleetBadSettings,
         "a URL with a user or a password in it is refused: put the credentials in ~/.netrc, or a bearer token in a "
         "file of your own"},
        {"http://admin@127.0.0.1:9090/", "", "", vm::kFleetBadSettings,
         "a URL with a user or a password in it is refused: put the credentials in ~/.netrc, or a bearer token in a "
         "file of your own"},
        {"ftp://127.0.0.1/", "", "", vm::kFleetBadSettings, "ftp://127.0.0.1/: not an http or https URL"},
        {"127.0.0.1:9090", "", "", vm::kFleetBadSettings,
         "127.0.0.1:9090: not a URL (http://host:port/ or https://...)"},
        {"", "", "", vm::kFleetBadSettings, "no URL of a Prometheus server"},
        {"http://127.0.0.1:9090/?x=1", "", "", vm::kFleetBadSettings,
         "http://127.0.0.1:9090/?x=1: the server's base URL has no query or fragment"},
        {"http://127.0.0.1:9090/", "web(", "", vm::kFleetBadSettings, ""},
        {"http://127.0.0.1:9090/", "", "[", vm::kFleetBadSettings, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url + " " + c.host + " " + c.mount);
        vm::FleetSettings s;
        s.url = c.url;
        s.host_regex = c.host;
        s.mount_regex = c.mount;
        std::string error;
        EXPECT_EQ(vm::check_settings(s, error), c.result) << error;
        if (!c.error.empty()) {
            EXPECT_EQ(error, c.error);
        }
        if (c.result != vm::kFleetOk) {
            EXPECT_FALSE(error.empty());
        }
        EXPECT_EQ(error.find("secret"), std::string::npos); // a password is never echoed
    }
    vm::FleetSettings s;
    s.url = "http://127.0.0.1:9090/";
    s.host_regex = "web(";
    std::string error;
    vm::check_settings(s, error);
    EXPECT_EQ(error.rfind("--host web(: not a regular expression (", 0), 0u) << error;
}

TEST(FleetSettings, TokenFileMustBePrivateToTheUser) {
    TempDir dir;
    const std::string token = dir.path + "/token";
    struct Case {
        const char* name;
        int mode;
        std::string text;
        std::string error; // "" for accepted
    };
    const std::vector<Case> cases = {
        {"mode 600", 0600, "abc.DEF-123\n", ""},
        {"mode 400", 0400, "abc", ""},
        {"readable by group", 0640, "abc", "the token file may be read or written by others (mode 0640): chmod 600 it"},
        {"readable by all", 0644, "abc", "the token file may be read or written by others (mode 0644): chmod 600 it"},
        {"writable by others", 0602, "abc", "the token file may be read or written by others (mode 0602): chmod 600 it"},
        {"empty", 0600, "\n", "the token file is empty"},
        {"two lines", 0600, "abc\ndef\n", "a token is one line without spaces"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(token);
        write_text(token, c.text, c.mode);
        chmod(token.c_str(), static_cast<mode_t>(c.mode));
        vm::FleetSettings s;
        s.url = "http://127.0.0.1:9090/";
        s.token_file = token;
        std::string error;
        const int r = vm::check_settings(s, error);
        if (c.error.empty()) {
            EXPECT_EQ(r, vm::kFleetOk) << error;
        } else {
            EXPECT_EQ(r, vm::kFleetBadSettings);
            EXPECT_EQ(error, token + ": " + c.error);
        }
    }

    vm::FleetSettings s;
    s.url = "http://127.0.0.1:9090/";
    std::string error;
    s.token_file = dir.path + "/missing";
    EXPECT_EQ(vm::check_settings(s, error), vm::kFleetBadSettings);
    EXPECT_EQ(error, s.token_file + ": No such file or directory");
    s.token_file = dir.path;
    EXPECT_EQ(vm::check_settings(s, error), vm::kFleetBadSettings);
    EXPECT_EQ(error, dir.path + ": the token file is not a regular file");
    // A FIFO in its place: refused, not waited on.
    s.token_file = dir.path + "/fifo";
    ASSERT_EQ(mkfifo(s.token_file.c_str(), 0600), 0);
    EXPECT_EQ(vm::check_settings(s, error), vm::kFleetBadSettings);
    EXPECT_EQ(error, s.token_file + ": the token file is not a regular file");
    // A link to a private file of the user's is that file.
    write_text(token, "abc", 0600);
    chmod(token.c_str(), 0600);
    s.token_file = dir.path + "/link";
    std::filesystem::create_symlink(token, s.token_file);
    EXPECT_EQ(vm::check_settings(s, error), vm::kFleetOk) << error;
    // Another user's.
    if (geteuid() == 0) {
        ASSERT_EQ(chown(token.c_str(), 65534, 65534), 0);
        s.token_file = token;
        EXPECT_EQ(vm::check_settings(s, error), vm::kFleetBadSettings);
        EXPECT_EQ(error, token + ": the token file is not yours (its owner is uid 65534)");
    }
}

// The head of the first request the server got, lower-cased.
std::string first_head(CannedServer& server) {
    auto heads = server.heads();
    std::string h = heads.empty() ? "" : heads.front();
    for (char& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return h;
}

TEST(FleetSettings, CredentialsReachTheServerAsHeaders) {
    for (const char* v : {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy"}) unsetenv(v);
    TempDir home;
    const char* old_home = std::getenv("HOME");
    const std::string saved = old_home ? old_home : "";
    setenv("HOME", home.path.c_str(), 1);

    CannedServer server([](const std::string&) { return Reply{200, kEmptyVector, "application/json", false}; });
    vm::FleetSettings s;
    s.url = server.url();
    vm::FleetSurvey out;
    std::string error;

    // Nothing: no Authorization at all.
    ASSERT_EQ(vm::survey_fleet(s, out, error), vm::kFleetOk) << error;
    EXPECT_EQ(first_head(server).find("authorization:"), std::string::npos);

    // ~/.netrc: basic auth ("ops:pw" in base64).
    write_text(home.path + "/.netrc", "machine 127.0.0.1 login ops password pw\n", 0600);
    CannedServer with_netrc([](const std::string&) { return Reply{200, kEmptyVector, "application/json", false}; });
    s.url = with_netrc.url();
    ASSERT_EQ(vm::survey_fleet(s, out, error), vm::kFleetOk) << error;
    EXPECT_NE(first_head(with_netrc).find("authorization: basic b3bzonb3"), std::string::npos) << first_head(with_netrc);

    // A token file: the bearer token, and the netrc's password not sent.
    write_text(home.path + "/token", "s3cr3t-Token\n", 0600);
    chmod((home.path + "/token").c_str(), 0600);
    CannedServer with_token([](const std::string&) { return Reply{200, kEmptyVector, "application/json", false}; });
    s.url = with_token.url();
    s.token_file = home.path + "/token";
    ASSERT_EQ(vm::survey_fleet(s, out, error), vm::kFleetOk) << error;
    EXPECT_NE(first_head(with_token).find("authorization: bearer s3cr3t-token"), std::string::npos);
    EXPECT_EQ(first_head(with_token).find("basic"), std::string::npos);

    if (old_home) setenv("HOME", saved.c_str(), 1);
    else unsetenv("HOME");
}

TEST(FleetSettings, FilesystemsCountAsLocally) {
    struct Case {
        const char* fstype;
        const char* mount;
        bool counts;
    };
    const Case cases[] = {
        {"ext4", "/", true},          {"xfs", "/srv/data", true},      {"btrfs", "/home", true},
        {"nfs4", "/net/share", true}, {"fuse.sshfs", "/mnt/far", true}, {"vfat", "/boot/efi", true},
        {"tmpfs", "/mnt/ram", true},  {"tmpfs", "/media/ram", true},   {"tmpfs", "/home/u/ram", true},
        {"tmpfs", "/mnt", true},      {"tmpfs", "/run/user/1000", false}, {"tmpfs", "/tmp", false},
        {"tmpfs", "/mntx", false},    {"squashfs", "/snap/core/1", false}, {"squashfs", "/media/cd", true},
        {"erofs", "/usr/lib/x", false}, {"erofs", "/mnt/img", true},   {"proc", "/proc", false},
        {"sysfs", "/sys", false},     {"overlay", "/", false},         {"devtmpfs", "/dev", false},
        {"autofs", "/net", false},    {"cgroup2", "/sys/fs/cgroup", false}, {"", "/x", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vm::host::is_real_filesystem(c.fstype, c.mount), c.counts) << c.fstype << " on " << c.mount;
    }
}

} // namespace
