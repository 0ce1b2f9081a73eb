// Directory listings kept by the helper that stays: a PATH search lists
// each folder once, however often and for whichever file it is searched
// (/bin and /usr/bin are often one folder), as long as the folder has not
// changed since.
#pragma once

#include <string>
#include <vector>

namespace vm::host {

struct Listing {
    int error = 0;                  // why the folder could not be listed
    std::vector<std::string> names; // without "." and ".."
};

// The names in dir: from the last listing of the same folder (by device
// and inode) when its modification time is the same and lies far enough
// back that a change within the same tick cannot have been missed, else
// read afresh.
const Listing& list_directory(const std::string& dir);

} // namespace vm::host
