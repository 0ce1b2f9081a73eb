// What both hosts ask of the history, in the boundary's records: the
// reads of the forecasts and the history window, the samples of a mount
// point, and the journal's lines taken in after a store. A host runs each
// under its deadline (a helper process on Linux, a drive's worker thread
// on Windows); the answers are the same.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/platform.h"
#include "host/history/history_db.h"

namespace vm::history {

// The database beside the journal, opened (made where missing when make
// is true, else only where there is a journal to make it of) and brought
// up to date with the journal; null with the errno value in e (ENOENT:
// no history yet). notes get lines for the user: a damaged database set
// aside and made again, one that could not be opened. Each request opens
// it afresh: a file held open between requests would keep its filesystem
// from being unmounted or made read-only while the program runs.
std::shared_ptr<Database> open_beside(const std::string& journal, long long now_ms, long long utc_offset_ms, bool make,
                                      std::vector<std::string>& notes, int& e);

// The fit and the days of each filesystem asked (q.journal names the
// journal); out has one history for each, empty where there is none.
// 0, or an errno value.
int read_histories(const HistoryRequest& q, long long now_ms, std::vector<FilesystemHistory>& out,
                   std::vector<std::string>& notes);
// Every sample kept of each filesystem seen at mount, the one seen
// longest ago first.
int read_series_at(const std::string& journal, long long now_ms, long long utc_offset_ms, const std::string& mount,
                   std::vector<HistorySeries>& out, std::vector<std::string>& notes);

// Whether a store should have the database take the journal's new lines:
// when it has taken none for an hour (or is missing, or its time lies
// ahead of the clock). Opening SQLite in a new process costs as much
// processor time as the rest of a batch run, and a read takes the lines
// the database lacks anyway.
inline constexpr long long kTakeEveryMs = 3600 * 1000;
bool taking_due(const std::string& journal, long long now_ms);
// The journal's lines into the database beside it, then the daily
// integrity check and a checkpoint of a long log: for after a store, once
// its caller has heard "stored". A database that does not get them now
// takes them at its next open.
void take_after_store(const std::string& journal, long long now_ms, long long utc_offset_ms);

} // namespace vm::history
