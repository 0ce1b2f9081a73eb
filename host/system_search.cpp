// The search along PATH: the folders that the program will try are known
// from PATH and the current directory (and, for the configuration, the
// user's folder after them), so the first find-first of a search
// asks the helper for all of them in one run, which ends at the first
// folder that holds the file; the find-firsts that follow take its answers
// one by one, each within its own deadline. The helper keeps the listings
// (host/listings.h), so the help file's search lists nothing anew, and
// reads those of earlier runs from the user's cache folder.
#include <algorithm>
#include <cerrno>

#include "frame/config.h"
#include "base/places.h"
#include "host/paths.h"
#include "host/requests.h"
#include "host/system.h"

namespace vm::host {

std::string HostSystem::user_config_folder() {
    // As the configuration's reader names it, with a separator after it.
    std::string base, home;
    if (!environment("XDG_CONFIG_HOME", base)) base.clear();
    if (!environment("HOME", home)) home.clear();
    const std::string dir = user_directory_in(base, home, ".config", '/');
    return dir.empty() ? dir : dir + "/";
}

std::vector<std::string> HostSystem::search_list(const std::string& dir, const std::string& name) {
    // The folders as the search names them: each PATH entry, then the
    // current directory, made into the directory of a host path.
    std::vector<std::string> all;
    std::string path;
    if (!environment("PATH", path) || path.empty()) return all;
    const std::string list = path + ":" + current_directory() + ":";
    for (std::size_t start = 0; start < list.size();) {
        std::size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        std::string entry = list.substr(start, end - start);
        start = end + 1;
        if (entry.empty()) continue;
        if (entry.back() != '/' && entry.back() != ':') entry += '/';
        std::string full, folder, base;
        if (!host_path(entry + name, full)) continue;
        split_path(full, folder, base);
        all.push_back(folder);
    }
    // Where the configuration is nowhere along PATH, the user's own folder
    // is looked in next: the same run asks it (it ends before, where the
    // file is found).
    if (name == config_file_name()) {
        std::string full, folder, base;
        if (const std::string user = user_config_folder(); !user.empty() && host_path(user + name, full)) {
            split_path(full, folder, base);
            all.push_back(folder);
        }
    }
    // From dir on; folders that did not answer, or whose mount has a stuck
    // helper, are left to be asked alone.
    std::vector<std::string> from;
    bool found = false;
    for (const auto& f : all) {
        found = found || f == dir;
        if (found && (f == dir || (!dead_dirs_.contains(f) && !guard_.stuck(letters_.mount_of(f))))) from.push_back(f);
    }
    if (from.empty()) from.push_back(dir);
    return from;
}

void HostSystem::read_kept_listings() {
    if (listings_ != Kept::unread) return;
    listings_ = Kept::unused;
    if (listings_file_.empty()) return;
    const std::string mount = letters_.mount_of(listings_file_);
    if (guard_.stuck(mount)) return;
    const HelperAnswer a = guard_.call(mount, std::min(kCacheMs, timeout_ms_), pack_fields(request_load_listings(listings_file_)));
    if (a.status == HelperAnswer::Status::done && a.error == 0) listings_ = Kept::read;
}

void HostSystem::at_exit() {
    // Only the helper that read the file writes it back; it does so after
    // the program has gone.
    if (listings_ == Kept::read) guard_.post(pack_fields(request_save_listings(listings_file_, listings_base_)));
}

HelperAnswer HostSystem::search_in(const std::string& dir, const std::string& name, bool hidden_too) {
    const bool in_run = guard_.run_pending() && guard_.run_id() == search_id_ && guard_.run_position() == search_next_ &&
                        search_next_ < search_run_.size() && search_run_[search_next_] == dir && search_name_ == name &&
                        search_hidden_ == hidden_too;
    if (!in_run) {
        search_run_.clear();
        search_next_ = 0;
        const std::string mount = letters_.mount_of(dir);
        if (guard_.stuck(mount)) return guard_.call(mount, timeout_ms_, pack_fields(request_find(dir, name, hidden_too)));
        read_kept_listings();
        std::vector<RunItem> items;
        for (const auto& f : search_list(dir, name)) {
            items.push_back({letters_.mount_of(f), pack_fields(request_find(f, name, hidden_too))});
            search_run_.push_back(f);
        }
        if (const int e = guard_.start_run(items, true, timeout_ms_); e != 0) {
            search_run_.clear();
            HelperAnswer a;
            a.status = HelperAnswer::Status::no_start;
            a.error = e;
            return a;
        }
        search_id_ = guard_.run_id();
        search_name_ = name;
        search_hidden_ = hidden_too;
    }
    ++search_next_;
    HelperAnswer a = guard_.run_next(monotonic_ms() + timeout_ms_);
    if (a.status == HelperAnswer::Status::timeout) {
        guard_.give_up_run(); // the helper stays stuck in that folder
        search_run_.clear();
    }
    return a;
}

} // namespace vm::host
