// The settings made ready for a call: the endpoint with its token read,
// and the filters compiled.
#pragma once

#include <regex>
#include <string>

#include "host/fleet/fleet.h"
#include "host/fleet/http.h"

namespace vm::fleet {

struct Prepared {
    Endpoint endpoint;
    bool any_host = true, any_mount = true;
    std::regex host, mount;
};

// check_settings' checks, keeping what they read.
int prepare(const FleetSettings& settings, Prepared& out, std::string& error);

// Whether the filters choose a filesystem of a target.
bool host_chosen(const Prepared& p, const std::string& host, const std::string& instance);
bool mount_chosen(const Prepared& p, const std::string& mount);

} // namespace vm::fleet
