// GETs on libcurl: TLS verified as libcurl does by default, no redirect
// followed (an Authorization header must not go elsewhere), only http and
// https, basic auth from ~/.netrc where there is no token.
#include "host/fleet/http.h"

#include <curl/curl.h>

#include <cstring>
#include <memory>

namespace vm::fleet {

namespace {

constexpr std::size_t kMaxBody = std::size_t{1} << 30; // an answer larger than this is no survey's

// Both api_url and the Session constructor call this first, so either may be the first use of
// libcurl. A function-local static is initialised once even when several threads arrive together,
// and the late ones wait until it is done.
void init_curl_once() {
    static const bool done = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return true;
    }();
    (void)done;
}

// One request's state while run() works on it. libcurl keeps raw pointers to this struct and to
// its error buffer, so it must not move or die before its easy handle is cleaned up.
struct Transfer {
    Get* get = nullptr;
    CURL* easy = nullptr;
    bool too_large = false;
    bool done = false;
    CURLcode code = CURLE_OK;
    char error[CURL_ERROR_SIZE] = {};
};

// Taking fewer bytes than offered makes libcurl end the transfer with a plain write error, so
// too_large keeps the real reason for failure(). The size is checked before the append: a body of
// exactly kMaxBody is still accepted, and one byte more is not.
std::size_t take_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (t->get->body.size() + n > kMaxBody) {
        t->too_large = true;
        return 0; // ends the transfer
    }
    t->get->body.append(data, n);
    return n;
}

// At least 1, because libcurl takes a time-out of 0 as none set. With 0.4 ms left the count is 0
// and the result 1, and a deadline already past gives 1 as well.
long remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 1 ? 1 : static_cast<long>(left);
}

// One line for a transfer that got no answer.
std::string failure(const Endpoint& e, const Transfer& t) {
    const std::string head = e.base + ": ";
    // Asked first, since the code of such a transfer says only that writing failed.
    if (t.too_large) return head + "an answer larger than " + std::to_string(kMaxBody >> 20) + " MiB";
    // A transfer that run() gave up on at the deadline has done unset and its code still at the
    // initial CURLE_OK, so the code alone would not show the time-out.
    if (t.code == CURLE_OPERATION_TIMEDOUT || !t.done) {
        return head + "no answer within " + std::to_string(e.deadline_ms) + " ms";
    }
    // The system's own reason, such as a refused connection, says more than libcurl's general one.
    // Where libcurl has no errno to give, the text below serves.
    if (t.code == CURLE_COULDNT_CONNECT) {
        long os_errno = 0;
        curl_easy_getinfo(t.easy, CURLINFO_OS_ERRNO, &os_errno);
        if (os_errno != 0) return head + std::strerror(static_cast<int>(os_errno));
    }
    return head + (t.error[0] != '\0' ? t.error : curl_easy_strerror(t.code));
}

// libcurl copies the strings it is given here, so url may go after the call. It does not copy the
// error buffer or the pointer to t.
void set_options(Transfer& t, const std::string& url, const Endpoint& e, Clock::time_point deadline) {
    CURL* c = t.easy;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for its time-outs, which would not do in a process with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, t.error);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, take_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    // The deadline is the whole call's: what is left of it now.
    const long left = remaining_ms(deadline);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, left);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, left);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "volmeter");
    // One HTTP/2 connection for the round where TLS may offer it; plain
    // HTTP is 1.1, and waiting to learn that held the rest of the round
    // back until the first query had its answer.
    if (url.starts_with("https:") || url.starts_with("HTTPS:")) curl_easy_setopt(c, CURLOPT_PIPEWAIT, 1L);
    if (!e.token.empty()) {
        curl_easy_setopt(c, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BEARER));
        curl_easy_setopt(c, CURLOPT_XOAUTH2_BEARER, e.token.c_str());
    } else {
        curl_easy_setopt(c, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_OPTIONAL));
    }
}

} // namespace

bool api_url(const std::string& base, const Get& get, std::string& url, std::string& error) {
    init_curl_once();
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
    if (!u || curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) {
        error = base + ": not a URL";
        return false;
    }
    char* path = nullptr;
    std::string p = curl_url_get(u.get(), CURLUPART_PATH, &path, 0) == CURLUE_OK && path ? path : "/";
    curl_free(path);
    // The slash keeps the last part of the base's path apart from get.path: "/prom" must not
    // become "/promapi/v1/query".
    if (p.empty() || p.back() != '/') p += '/';
    p += get.path;
    curl_url_set(u.get(), CURLUPART_PATH, p.c_str(), 0);
    // Cleared before the loop, which appends: a query in the base would otherwise stay in front of
    // the params.
    curl_url_set(u.get(), CURLUPART_QUERY, nullptr, 0);
    curl_url_set(u.get(), CURLUPART_FRAGMENT, nullptr, 0);
    for (const auto& [name, value] : get.params) {
        const std::string pair = name + "=" + value;
        // Encodes what follows the first '=' only.
        if (curl_url_set(u.get(), CURLUPART_QUERY, pair.c_str(), CURLU_APPENDQUERY | CURLU_URLENCODE) != CURLUE_OK) {
            error = base + ": cannot put " + name + " into the URL";
            return false;
        }
    }
    char* full = nullptr;
    if (curl_url_get(u.get(), CURLUPART_URL, &full, 0) != CURLUE_OK || !full) {
        error = base + ": not a URL";
        return false;
    }
    url = full;
    curl_free(full);
    return true;
}

Session::Session(const Endpoint& endpoint, Clock::time_point deadline) : endpoint_(endpoint), deadline_(deadline) {
    init_curl_once();
    // This may give null, and run() reports it, as a constructor has no error to return.
    multi_ = curl_multi_init();
}

Session::~Session() {
    if (multi_) curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

// The answers are written into gets, whose answer fields are reset first, so the same Gets can be
// run again. After a false some of them may still hold complete answers. An empty round succeeds
// without a request.
bool Session::run(std::vector<Get>& gets, std::string& error) {
    auto* multi = static_cast<CURLM*>(multi_);
    if (!multi) {
        error = endpoint_.base + ": libcurl could not start";
        return false;
    }
    // Sized once and not grown after: libcurl holds the addresses of the elements.
    std::vector<Transfer> transfers(gets.size());
    // An easy handle has to leave the multi handle before it is freed. Where the set-up stopped
    // early, the later transfers have no handle yet and are skipped.
    auto cleanup = [&] {
        for (Transfer& t : transfers) {
            if (!t.easy) continue;
            curl_multi_remove_handle(multi, t.easy);
            curl_easy_cleanup(t.easy);
        }
    };
    for (std::size_t i = 0; i < gets.size(); ++i) {
        Transfer& t = transfers[i];
        t.get = &gets[i];
        t.get->body.clear();
        t.get->redirect.clear();
        t.get->status = 0;
        std::string url;
        if (!api_url(endpoint_.base, gets[i], url, error)) {
            cleanup();
            return false;
        }
        t.easy = curl_easy_init();
        if (!t.easy) {
            error = endpoint_.base + ": libcurl could not start";
            cleanup();
            return false;
        }
        set_options(t, url, endpoint_, deadline_);
        // Lets the loop below find the Transfer again from the handle in a finished message.
        curl_easy_setopt(t.easy, CURLOPT_PRIVATE, &t);
        curl_multi_add_handle(multi, t.easy);
    }

    // Counts the transfers whose end has not been reported yet, successes and failures alike.
    std::size_t open = gets.size();
    while (open > 0) {
        int running = 0;
        curl_multi_perform(multi, &running);
        int queued = 0;
        while (CURLMsg* m = curl_multi_info_read(multi, &queued)) {
            if (m->msg != CURLMSG_DONE) continue;
            void* p = nullptr;
            curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, &p);
            auto* t = static_cast<Transfer*>(p);
            t->done = true;
            t->code = m->data.result;
            // CURLE_OK means that an answer came, so a 404 or a 500 gets here too and the caller
            // judges the status.
            if (t->code == CURLE_OK) {
                curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &t->get->status);
                char* to = nullptr;
                // The string belongs to the easy handle, so it is copied before cleanup() frees
                // it.
                if (curl_easy_getinfo(t->easy, CURLINFO_REDIRECT_URL, &to) == CURLE_OK && to) t->get->redirect = to;
            }
            --open;
        }
        if (open == 0 || Clock::now() >= deadline_) break;
        // libcurl's own time-outs end a transfer at the deadline; the loop
        // does not outlive it either.
        const long wait = std::min(remaining_ms(deadline_), 1000L);
        // Returns early when a socket is ready or a timer of libcurl's is due, so the second is
        // only the longest sleep between two looks at the clock.
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait), nullptr);
    }

    bool ok = true;
    // The error is of the first failed get in the order of gets, not the first in time.
    for (const Transfer& t : transfers) {
        if (t.done && t.code == CURLE_OK) continue;
        error = failure(endpoint_, t);
        ok = false;
        break;
    }
    // After failure(), which may still ask the easy handle for its errno.
    cleanup();
    return ok;
}

} // namespace vm::fleet
