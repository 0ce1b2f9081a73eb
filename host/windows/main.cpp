// VOLMETER on the Windows console.
#include <string>
#include <vector>

#include "host/windows/win_app.h"
#include "host/windows/win_text.h"

// Turns the arguments after the program name into std::string values and hands them to run_host.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(vm::win::narrow(argv[i]));
    vm::win::run_host(args);
}
