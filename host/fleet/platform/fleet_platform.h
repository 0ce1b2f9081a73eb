// The Linux platform with a fleet's filesystems in place of this machine's:
// the surveys, the history and the forecasts come from a Prometheus
// server; the terminal, the files, the state folder and the processes stay
// this machine's.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "host/fleet/fleet.h"
#include "host/linux/linux_platform.h"

namespace vm::host {

class FleetPlatform final : public LinuxPlatform {
public:
    using LinuxPlatform::LinuxPlatform;

    int use_source(const Source& source, std::string& error) override;
    int current_drive() override { return current_; }
    int select_drive(int drive) override;
    int first_drive() override { return 3; }
    void survey(const SurveyRequest& request, SurveyResult& out, const std::function<void(int)>& reading) override;
    int read_history(const HistoryRequest& q, std::vector<FilesystemHistory>& out) override;
    int history_at(const std::string& journal, const std::string& mount, std::vector<HistorySeries>& out) override;
    int run_program(const std::string& path, const std::vector<std::string>& args) override;
    int append_files(const std::vector<FileAppend>& pieces) override;
    bool take_notice(Notice& out) override;

private:
    // The survey and the space in use over the month, asked afresh; the
    // filesystems lettered by need. 0, or an errno value with error.
    int ask_engine(std::string& error);
    const Filesystem* lettered(int drive) const;
    const FleetUsed* used_of(const HistoryId& id) const;

    FleetSettings settings_;
    bool fresh_ = false;     // the last answer not yet given to a survey
    long long asked_ms_ = 0; // when the engine was asked
    std::vector<Filesystem> filesystems_; // the lettered ones first, in letter order
    std::vector<FleetUsed> used_;
    std::map<std::string, std::size_t> used_index_; // by instance, job, mount, device
    std::map<std::string, std::string> instance_of_; // host -> instance, job key of its target
    int current_ = 2;
    std::deque<Notice> notices_;
};

// Expands %h and %m in each argument to the host and the mount point, and
// %% to %: each argument stays one.
std::vector<std::string> expand_companion_arguments(const std::vector<std::string>& args, const std::string& host,
                                                    const std::string& mount);

} // namespace vm::host
