// What a guard helper does for the program: each request is a list of
// fields, its first the operation; the answer is an errno value and data.
#pragma once

#include <string>
#include <vector>

#include "host/survey_batch.h"

namespace vm::host {

// The operations, built by these functions and carried out by serve_request.
std::vector<std::string> request_program(const std::string& dir, const std::string& pattern);
// A match for a search along PATH: ENOENT where dir holds none. In a run,
// a match of at most kReadNextCap bytes that is not a program is read
// right after (see then_serve).
inline constexpr std::size_t kReadNextCap = 256u << 10;
std::vector<std::string> request_find(const std::string& dir, const std::string& pattern, bool hidden_too);
// The free space of a drive; the data is a packed StatfsAnswer.
std::vector<std::string> request_statfs(const DriveQuery& query);
std::vector<std::string> request_label(const std::string& mount, const std::string& source, unsigned major,
                                       unsigned minor, const std::string& fstype);
std::vector<std::string> request_read(const std::string& path);
// length bytes from offset; the answer is the file's size and the bytes.
std::vector<std::string> request_read_part(const std::string& path, long long offset, std::size_t length);
std::vector<std::string> request_append(const std::string& path, const std::string& data, bool wait_for_disk = true);
std::vector<std::string> request_replace(const std::string& path, const std::string& data);
std::vector<std::string> request_mkdir(const std::string& path);
// Whether the directory can be entered; the helper keeps no hold on it.
std::vector<std::string> request_enter(const std::string& dir);
// 0 for a directory, ENOTDIR for anything else, or why it cannot be seen.
std::vector<std::string> request_is_directory(const std::string& path);
// 0 for a regular file the user can trust; EPERM and why in the data for
// one that someone else controls.
std::vector<std::string> request_regular_file(const std::string& path);
// The real path of an existing file or directory (links resolved).
std::vector<std::string> request_real_path(const std::string& path);
// The listings of earlier runs, read into the helper; and written back,
// if they changed, after the answer.
std::vector<std::string> request_load_listings(const std::string& path);
std::vector<std::string> request_save_listings(const std::string& path, const std::string& base);

// Carries out a packed request in the helper.
int serve_request(const std::string& packed, std::string& data);

// The best match of a DOS pattern among the regular files of dir that the
// user can trust (host/trust.h): the file whose whole name is the pattern
// (without an added ".*") first, then in name order. 0 and the name in
// found (empty for no match), or the errno of a directory that cannot be
// read. Each match passed over as untrusted adds a line to passed_over.
// The answer of a "match", "find" or "program" request packs found and
// those lines.
int match_in_directory(const std::string& dir, const std::string& pattern, bool hidden_too, bool executable_only,
                       std::string& found, std::vector<std::string>* passed_over);

} // namespace vm::host
