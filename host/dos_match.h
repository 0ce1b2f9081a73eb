// File names matched the way DOS matches them, on a filesystem with long,
// case-sensitive names.
#pragma once

#include <string>
#include <string_view>

namespace vm::host {

// Without regard to (ASCII) case; * stands for any run of characters, ?
// for one; "NAME.*" also matches NAME without an extension, so "*.*"
// matches every name.
bool dos_match(std::string_view pattern, std::string_view name);

// A volume label (CP437, at most 11 characters kept) in the 8.3 form that
// find-first returns: up to eight characters, then "." and the rest.
std::string label_83(std::string_view label);

// A volume label as the system reports it (UTF-8, or any bytes) in that
// form: CP437, '?' for what has no CP437 glyph, at most 11 characters.
std::string dos_volume_label(std::string_view utf8);

} // namespace vm::host
