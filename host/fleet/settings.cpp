// The settings checked before anything is asked: credentials never come
// from the command line, so the URL may not hold any, and the token file
// must be as private as an ssh key.
#include "host/fleet/settings.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "host/fleet/api.h"

namespace vm::fleet {

namespace {

// Settings are checked in a fixed order, URL, deadline, token file, host filter, mount filter, and
// the first failure ends the work with kFleetBadSettings and a message. What passes is kept in a
// Prepared, whose compiled filters host_chosen and mount_chosen later apply to names.
// check_settings takes the same path and drops the result, so both entry points judge by the same
// rules.
constexpr std::size_t kMaxToken = 64 * 1024;

int check_url(const std::string& url, std::string& error) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
    if (url.empty()) {
        error = "no URL of a Prometheus server";
        return kFleetBadSettings;
    }
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        error = one_line(url) + ": not a URL (http://host:port/ or https://...)";
        return kFleetBadSettings;
    }
    // Tells whether the URL has the component and copies it into value; libcurl allocates the
    // text, so it is released with curl_free after the copy.
    auto part = [&](CURLUPart what, std::string& value) {
        char* p = nullptr;
        const bool has = curl_url_get(u.get(), what, &p, 0) == CURLUE_OK && p;
        value = has ? p : "";
        curl_free(p);
        return has;
    };
    std::string scheme, value;
    part(CURLUPART_SCHEME, scheme);
    if (scheme != "http" && scheme != "https") {
        error = one_line(url) + ": not an http or https URL";
        return kFleetBadSettings;
    }
    if (part(CURLUPART_USER, value) || part(CURLUPART_PASSWORD, value)) {
        // Not echoed: the URL holds the secret.
        error = "a URL with a user or a password in it is refused: put the credentials in ~/.netrc, or a bearer token "
                "in a file of your own";
        return kFleetBadSettings;
    }
    if (part(CURLUPART_QUERY, value) || part(CURLUPART_FRAGMENT, value)) {
        error = one_line(url) + ": the server's base URL has no query or fragment";
        return kFleetBadSettings;
    }
    return kFleetOk;
}

// The checks are made on the open descriptor, not on the path, so the owner and mode tested are
// those of the file that is read, even if the path is replaced meanwhile. result starts as a
// failure and one branch alone sets kFleetOk; otherwise token is emptied.
int read_token(const std::string& path, std::string& token, std::string& error) {
    const std::string head = one_line(path) + ": ";
    // Non-blocking: a FIFO in its place must not hang the program.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        error = head + std::strerror(errno);
        return kFleetBadSettings;
    }
    struct stat st {};
    int result = kFleetBadSettings;
    char mode[8];
    if (fstat(fd, &st) != 0) {
        error = head + std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        error = head + "the token file is not a regular file";
    } else if (st.st_uid != geteuid()) {
        error = head + "the token file is not yours (its owner is uid " + std::to_string(st.st_uid) + ")";
    } else if ((st.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)) != 0) {
        // The mask drops the file type bits: a st_mode of 0100644 is shown as 0644.
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        error = head + "the token file may be read or written by others (mode " + mode + "): chmod 600 it";
    } else if (st.st_size > static_cast<off_t>(kMaxToken)) {
        error = head + "too large for a token";
    } else {
        // st_size was a snapshot, so the loop watches the length too: a file growing meanwhile
        // adds at most one buffer beyond kMaxToken.
        token.clear();
        char buf[4096];
        ssize_t n = 0;
        while ((n = read(fd, buf, sizeof buf)) > 0 && token.size() <= kMaxToken) token.append(buf, static_cast<std::size_t>(n));
        if (n < 0) {
            error = head + std::strerror(errno);
        } else {
            // One line: the newline editors leave at its end is no part of it.
            while (!token.empty() && (token.back() == '\n' || token.back() == '\r' || token.back() == ' ')) token.pop_back();
            bool clean = !token.empty();
            // The cast matters where char is signed: a byte above 0x7f would be negative and fail
            // the comparison. Control characters and inner blanks, as in "abc def", are refused.
            for (const char c : token) clean = clean && static_cast<unsigned char>(c) > 0x20 && c != 0x7f;
            if (token.empty()) error = head + "the token file is empty";
            else if (!clean) error = head + "a token is one line without spaces";
            else result = kFleetOk;
        }
    }
    close(fd);
    if (result != kFleetOk) token.clear();
    return result;
}

int compile(const std::string& text, const char* option, std::regex& out, std::string& error) {
    try {
        out = std::regex(text, std::regex::ECMAScript | std::regex::optimize);
    } catch (const std::regex_error& e) {
        error = std::string(option) + " " + one_line(text, 80) + ": not a regular expression (" + e.what() + ")";
        return kFleetBadSettings;
    }
    return kFleetOk;
}

} // namespace

// The reset keeps nothing of an earlier use. After a failure out may be partly filled, so it is
// for use only when kFleetOk is returned.
int prepare(const FleetSettings& settings, Prepared& out, std::string& error) {
    out = Prepared{};
    if (const int r = check_url(settings.url, error)) return r;
    if (settings.deadline_ms <= 0) {
        error = "the deadline must be a positive number of milliseconds";
        return kFleetBadSettings;
    }
    out.endpoint.base = settings.url;
    out.endpoint.deadline_ms = settings.deadline_ms;
    if (!settings.token_file.empty()) {
        if (const int r = read_token(settings.token_file, out.endpoint.token, error)) return r;
    }
    // An empty pattern means no filter. Its regex then stays default-constructed, which matches
    // nothing, so the flag must be tested before the regex.
    out.any_host = settings.host_regex.empty();
    out.any_mount = settings.mount_regex.empty();
    if (!out.any_host) {
        if (const int r = compile(settings.host_regex, "--host", out.host, error)) return r;
    }
    if (!out.any_mount) {
        if (const int r = compile(settings.mount_regex, "--mount", out.mount, error)) return r;
    }
    return kFleetOk;
}

// A search, not a full match: "db" chooses both db1 and olddb, while "^db1$" chooses one name. A
// match on either the host or the instance is enough.
bool host_chosen(const Prepared& p, const std::string& host, const std::string& instance) {
    return p.any_host || std::regex_search(host, p.host) || std::regex_search(instance, p.host);
}

bool mount_chosen(const Prepared& p, const std::string& mount) {
    return p.any_mount || std::regex_search(mount, p.mount);
}

} // namespace vm::fleet

namespace vm {

int check_settings(const FleetSettings& settings, std::string& error) {
    fleet::Prepared p;
    return fleet::prepare(settings, p, error);
}

} // namespace vm
