/*
 * Builds a command line that splits back into the same arguments, starts one program with it and
 * waits for its end. run_and_wait names the file twice, as the application to start and, quoted,
 * as the first word of the line. The wait has no limit, and both handles are closed on the way
 * out.
 */
#include "host/windows/win_launch.h"

#include <windows.h>

#include "host/windows/win_text.h"

namespace vm::win {

std::string quote_argument(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
    std::string out = "\"";
    // Counts the backslashes held back until the next character shows whether they must be
    // doubled: a\"b becomes "a\\\"b", one backslash giving 1 * 2 + 1 = 3 before the quote.
    std::size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Each backslash before a quote doubled, and the quote escaped.
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    // Before the closing quote they would escape it: doubled.
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

std::string command_line(const std::string& program, const std::vector<std::string>& arguments) {
    std::string line = quote_argument(program);
    for (const auto& a : arguments) line += " " + quote_argument(a);
    return line;
}

int run_and_wait(const std::string& file, const std::vector<std::string>& arguments, const std::string& directory,
                 std::uint32_t& error) {
    error = 0;
    const std::wstring app = wide(file);
    // Not const: CreateProcessW may write into the line it is given.
    std::wstring line = wide(command_line(file, arguments));
    const std::wstring dir = wide(directory);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // The application named: the system searches nothing, the current
    // directory least of all.
    if (!CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT, nullptr,
                        dir.empty() ? nullptr : dir.c_str(), &si, &pi)) {
        error = GetLastError();
        return -1;
    }
    CloseHandle(pi.hThread);
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    return static_cast<int>(code);
}

} // namespace vm::win
