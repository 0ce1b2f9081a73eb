// File names matched the way DOS matches them, on filesystems with long,
// case-sensitive names: the one matcher of the simulated PC and the hosts.
#pragma once

#include <string>
#include <string_view>

namespace vm {

// Name and pattern are split at their last dot into a name part and an
// extension, matched part by part without regard to (ASCII) case; * stands
// for any run of characters, ? for one. "NAME.*" also matches NAME without
// an extension, so "*.*" matches every name; a pattern without a dot
// matches names without one ("*" is not ".profile", "VOLMETER.*" is not
// "volmeter.cfg.bak").
bool dos_match(std::string_view pattern, std::string_view name);

// A volume label (CP437, at most 11 characters kept) in the 8.3 form that
// find-first returns: up to eight characters, then "." and the rest.
std::string label_83(std::string_view label);

// A volume label as the system reports it (UTF-8, or any bytes) in that
// form: CP437, '?' for what has no CP437 glyph, at most 11 characters.
std::string dos_volume_label(std::string_view utf8);

} // namespace vm
