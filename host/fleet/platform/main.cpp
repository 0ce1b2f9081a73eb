// volmeter-fleet: volmeter with the filesystems of a fleet, read from a
// Prometheus server (--from URL). Linked dynamically, for libcurl.
#include <memory>

#include "host/fleet/platform/fleet_platform.h"
#include "host/linux/app.h"

int main(int argc, char** argv) {
    vm::host::run_host(argc, argv, {}, [](vm::host::HostTerminal& terminal, vm::host::LinuxHost& host) {
        return std::unique_ptr<vm::host::LinuxPlatform>(std::make_unique<vm::host::FleetPlatform>(terminal, host));
    });
}
