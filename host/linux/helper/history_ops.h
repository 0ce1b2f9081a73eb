// The history of the filesystems in a helper, under the same deadline as
// every other look at a filesystem: a store with its database rows, the
// reads of a window, the samples of a mount point. The connection stays
// open in the helper from one request to the next.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/platform.h"

namespace vm::host {

// Requests and answers as a helper's fields and reply data.
std::vector<std::string> pack_history_request(const HistoryRequest& q, long long now_ms);
std::string pack_history_answer(const std::vector<FilesystemHistory>& h, const std::vector<std::string>& notes);
bool unpack_history_answer(std::string_view data, std::vector<FilesystemHistory>& out, std::vector<std::string>& notes);
std::string pack_series(const std::vector<HistorySeries>& s, const std::vector<std::string>& notes);
bool unpack_series(std::string_view data, std::vector<HistorySeries>& out, std::vector<std::string>& notes);

// Each gives 0 or an errno value and leaves its answer in data; notes
// are lines for the user (a damaged database set aside and made again,
// a database that could not be written).

// fields: now, UTC offset, the lock wait in ms, then path, data and "1"
// for the journal or "0",
// for each piece. The pieces are appended as append_all does, all or
// none; later gets the work for after the reply: the journal's new lines
// into the database beside it, the daily integrity check, a checkpoint
// of a long log.
int history_store(const std::vector<std::string>& fields, std::string& why, std::string& failed, std::function<void()>& later);
// fields: as pack_history_request; ENOENT when there is no history yet.
int history_read(const std::vector<std::string>& fields, std::string& data);
// fields: journal, now, UTC offset, mount.
int history_samples(const std::vector<std::string>& fields, std::string& data);
} // namespace vm::host
