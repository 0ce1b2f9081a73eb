// What a helper does for each kind of request: a table of operations, each
// with the number of fields it takes and its handler.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/linux/helper/wire.h"

namespace vm::host {

// Carries out a request in the helper. The reply's error is 0 or an errno
// value; a handler may leave work to follow the reply (a log's sync) in
// after, which the serve loop runs once the reply is sent.
// first, when a handler calls it, sends a reply ahead of the last one (a
// file found, before it is read).
void serve_request(const Request& request, Reply& reply, std::function<void()>& after,
                   const std::function<void(Reply&)>& first = {});

// The best match of a DOS pattern among the regular files of dir that the
// user can trust (helper/trust.h): the file whose whole name is the pattern
// (without an added ".*") first, then in name order. 0 and the name in
// found (empty for no match), or the errno of a directory that cannot be
// read. Each match passed over as untrusted adds a line to passed_over.
int match_in_directory(const std::string& dir, const std::string& pattern, bool executable_only, std::string& found,
                       std::vector<std::string>* passed_over);

// The data of a locate reply: the name found (empty for none), the file's
// contents and why they could not be read (an errno, 0 when they were),
// and a line for each file passed over.
struct LocateAnswer {
    std::string name;
    std::string contents;
    int read_error = 0;
    std::vector<std::string> passed_over;
};
std::string pack_locate(const LocateAnswer& a);
LocateAnswer unpack_locate(std::string_view data);

} // namespace vm::host
