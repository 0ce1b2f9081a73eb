// The state folder of a user and a copy of the program: where the store,
// the sample log and the history go, the same for every reader and
// writer.
#pragma once

#include <string>

namespace vm::host {

// What the choice depends on.
struct StateFacts {
    std::string named;       // --state or VOLMETER_STATE, a full path; empty when none
    std::string program_dir; // the folder of the running program
    bool installed = false;  // program_dir is a bin/ folder with ../share/volmeter beside it
    bool program_dir_usable = false; // the user may write in it, and it is the user's or root's alone
    std::string xdg_state_home, home; // the variables, empty when unset
    std::string passwd_home;          // the user's home in the password database
};

// The folder named; else an installed copy's XDG state folder
// ($XDG_STATE_HOME/volmeter, else ~/.local/state/volmeter, HOME taken
// from the password database when unset), for root as for anyone; else
// the program's own folder, where it can be used; else that XDG folder.
// Empty when there is none.
std::string choose_state_folder(const StateFacts& facts);

// The facts as the system gives them (a few stats and the password
// database, which may ask the network: in a helper) and the choice; why
// a folder that exists may not be used, in problem. A folder of
// XDG_STATE_HOME that someone else controls (folder_distrust) gives way
// to the default under the home; one named is used or refused.
void find_state_folder(const std::string& named, const std::string& program_dir, const std::string& xdg_state_home,
                       const std::string& home, std::string& path, std::string& problem);

} // namespace vm::host
