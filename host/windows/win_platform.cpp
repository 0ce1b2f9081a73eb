#include "host/windows/win_platform.h"

#include <windows.h>

#include <cstdio>
#include <mutex>

#include "host/windows/win_text.h"

namespace vm::win {

long long WinPlatform::monotonic_us() {
    static const long long frequency = [] {
        LARGE_INTEGER f{};
        QueryPerformanceFrequency(&f);
        return static_cast<long long>(f.QuadPart);
    }();
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    return static_cast<long long>(static_cast<__int128>(now.QuadPart) * 1000000 / frequency);
}

namespace {
std::mutex error_lines_lock;
std::vector<std::string> error_lines; // said once the console is given back
} // namespace

void write_stream(unsigned long std_handle, const std::string& text) {
    HANDLE h = GetStdHandle(std_handle);
    if (h == INVALID_HANDLE_VALUE || h == nullptr) return;
    DWORD mode = 0, n = 0;
    if (GetConsoleMode(h, &mode)) {
        const std::wstring w = wide(text);
        WriteConsoleW(h, w.data(), static_cast<DWORD>(w.size()), &n, nullptr);
        return;
    }
    std::size_t done = 0;
    while (done < text.size()) {
        if (!WriteFile(h, text.data() + done, static_cast<DWORD>(text.size() - done), &n, nullptr) || n == 0) return;
        done += n;
    }
}

void keep_error_line(const std::string& text) {
    std::lock_guard guard(error_lines_lock);
    error_lines.push_back(text);
}

void say_kept_error_lines() {
    std::lock_guard guard(error_lines_lock);
    for (const auto& line : error_lines) write_stream(STD_ERROR_HANDLE, "volmeter: " + line + "\n");
    error_lines.clear();
}

WinPlatform::WinPlatform(Console& console, System& system) : con_(console), sys_(system) {
    // What the screen says ("Reading Drive D", the prompt gone after R)
    // shows while a drive keeps the program waiting.
    sys_.guard().set_wait_hook([this] { con_.flush(); });
}

void WinPlatform::pause(int ms) {
    con_.flush();
    if (ms > 0) Sleep(static_cast<DWORD>(ms));
}

int WinPlatform::run_program(const std::string& path, const std::vector<std::string>& args) {
    con_.suspend();
    const int r = sys_.run_program(path, args);
    con_.resume();
    return r;
}

void WinPlatform::error_line(const std::string& text) {
    // On a console the line would land in the screen: it waits for the end.
    if (!con_.headless()) {
        keep_error_line(text);
        return;
    }
    write_stream(STD_ERROR_HANDLE, "volmeter: " + text + "\n");
}

void WinPlatform::end_program(int exit_code) {
    con_.close();
    // A take of the journal's new lines begun after the last store.
    sys_.finish_history();
    say_kept_error_lines();
    std::fflush(nullptr);
    // Workers stuck on a dead drive are not waited for.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exit_code));
    ExitProcess(static_cast<UINT>(exit_code));
}

} // namespace vm::win
