// The thresholds of --check as the configuration file sets them (keys 5001
// and 5002); the command line's --warn and --crit win over them.
#pragma once

namespace vm {

struct CheckSettings {
    int warn_percent = 80;
    int crit_percent = 90;
};

extern CheckSettings check_settings;

} // namespace vm
