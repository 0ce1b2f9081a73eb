// What the program and a helper process say to each other: typed requests
// and their answers, in one framing both ways (a 4-byte length, then the
// body).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vm::host {

enum class Op : std::uint8_t {
    enter = 1,      // dir: whether it can be entered
    real_path,      // path: the real path of an existing file or folder, and its mount's id
    locate,         // dir, pattern, want: the best match in one folder
    survey,         // mount, mount id, fstype, source, major, minor, with label: figures and label
    read,           // path: the whole file
    read_part,      // path, offset, length: a part of a file and its size
    append,         // lock wait ms, path, data, path, data ...: one store of them all
    replace,        // path, data
    make_directory, // path
    load_listings,  // $XDG_CACHE_HOME, $HOME: the listings kept by earlier runs
    save_listings,  // (none): written back when they changed
    regular_file,   // path: a regular file the user can trust
    read_stuck,     // $XDG_RUNTIME_DIR, $HOME: the mounts earlier runs left stuck
    write_stuck,    // $XDG_RUNTIME_DIR, $HOME, text: the same written ("" removes it)
    state_folder,   // named, program folder, XDG_STATE_HOME, HOME: the folder and why it won't do
    history_store,  // now, UTC offset, (path, data, journal?)...: a store with its history rows
    history_read,   // journal, now, offset, window, days, ids...: fits and days
    history_samples, // journal, now, offset, mount: every sample of the filesystems seen there
};
inline constexpr int kOpCount = static_cast<int>(Op::history_samples) + 1;

// What a search wants of the file it finds.
enum class Find : std::uint8_t { name = 0, contents = 1, program = 2 };

struct Request {
    std::uint32_t id = 0;    // the program's number for it, given back in its answer
    std::uint32_t group = 0; // requests of a search: 0 for none
    // In a group, the helper leaves out the requests after one that
    // succeeded (a search ends where the file is found).
    bool stop_at_success = false;
    Op op = Op::enter;
    std::vector<std::string> fields;
};

struct Reply {
    std::uint32_t id = 0;
    // Another reply to the same request follows: what was found comes
    // first, what was then read from it after (a hang there is named).
    bool more = false;
    std::int32_t error = 0; // an errno value, 0 for success
    std::string reason;     // why, where the errno says too little (a file passed over)
    std::string data;
};

// Where a helper is, in a page it shares with the program: the replies of
// a burst of requests go in one write at its end, and a program that
// waits longer than a job's deadline looks here to see whether the helper
// is still moving and, if not, at which request it is stuck.
struct Progress {
    std::atomic<std::int64_t> started_ms{0}; // when it began that request (monotonic clock)
    std::atomic<std::uint32_t> started{0};   // the request it is at, or was last
    std::atomic<std::uint32_t> finished{0};  // the last request it finished
    // Counts up while a long request is still at work (the history made
    // from a long journal): a helper that beats is not stuck.
    std::atomic<std::uint32_t> beats{0};
};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free && std::atomic<std::int64_t>::is_always_lock_free);

// A message with its length in front.
std::string frame_request(const Request& r);
std::string frame_reply(const Reply& r);
// The body of a message (without its length); false when it is malformed.
bool parse_request(std::string_view body, Request& out);
bool parse_reply(std::string_view body, Reply& out);

// Fields packed with their lengths, so that any bytes survive.
std::string pack_fields(const std::vector<std::string>& fields);
std::vector<std::string> unpack_fields(std::string_view packed);

// Reads exactly size bytes: false on an error or the end. EINTR is retried.
bool read_exact(int fd, void* data, std::size_t size);
// Writes all of them to a file, a pipe or a socket (a peer that has gone
// kills nobody): 0, or the errno that stopped it (ENOSPC for a write that
// took nothing).
int write_all(int fd, const void* data, std::size_t size);

} // namespace vm::host
