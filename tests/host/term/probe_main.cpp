// The host program with a watcher in front of its platform: at every key
// wait it writes the cell buffer, as the terminal should show it, to the
// file named by VOLMETER_PROBE_SCREEN (25 lines of UTF-8 text, then 25
// lines of attributes in hex, then the blink state), replacing it whole.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/app.h"
#include "host/host_platform.h"
#include "host/term_glyphs.h"

namespace {

class Watcher final : public vm::Platform {
public:
    explicit Watcher(vm::Platform& host) : h_(host) {
        const char* p = std::getenv("VOLMETER_PROBE_SCREEN");
        if (p != nullptr) path_ = p;
    }

    int current_drive() override { return h_.current_drive(); }
    int select_drive(int d) override { return h_.select_drive(d); }
    int disk_free_space(int d, vm::DiskGeometry& g) override { return h_.disk_free_space(d, g); }
    vm::DateTime date_time() override { return h_.date_time(); }
    void pause(int ms) override { h_.pause(ms); }
    int find_first(const std::string& p, int m, std::string& n) override { return h_.find_first(p, m, n); }
    int open_file(const std::string& p, vm::FileMode m) override { return h_.open_file(p, m); }
    long read_file(int f, void* b, std::size_t n) override { return h_.read_file(f, b, n); }
    long write_file(int f, const void* d, std::size_t n) override { return h_.write_file(f, d, n); }
    long long seek_file(int f, long long o) override { return h_.seek_file(f, o); }
    long long file_size(int f) override { return h_.file_size(f); }
    int truncate_file(int f, long long s) override { return h_.truncate_file(f, s); }
    int close_file(int f) override { return h_.close_file(f); }
    std::string current_directory() override { return h_.current_directory(); }
    bool environment(const std::string& n, std::string& v) override { return h_.environment(n, v); }
    std::string program_path() override { return h_.program_path(); }
    char path_list_separator() override { return h_.path_list_separator(); }
    char directory_separator() override { return h_.directory_separator(); }
    int run_program(const std::string& p, const std::vector<std::string>& a) override { return h_.run_program(p, a); }
    void end_program(int code) override { h_.end_program(code); }
    int read_key() override {
        record();
        return h_.read_key();
    }
    bool key_waiting() override { return h_.key_waiting(); }
    vm::KeyWait wait_for_key(int ms) override {
        record();
        return h_.wait_for_key(ms);
    }
    void set_critical_error_handler(vm::CriticalErrorHandler f) override { h_.set_critical_error_handler(f); }
    vm::VideoMemory& video_memory() override { return h_.video_memory(); }
    void set_cursor_position(int x, int y) override { h_.set_cursor_position(x, y); }
    void set_cursor_lines(int s, int e) override { h_.set_cursor_lines(s, e); }
    void set_blinking(bool b) override {
        blinking_ = b;
        h_.set_blinking(b);
    }
    std::uint16_t equipment_word() override { return h_.equipment_word(); }
    bool ega_answered() override { return h_.ega_answered(); }
    std::uint8_t screen_flag() override { return h_.screen_flag(); }
    void speaker_on(std::uint16_t d) override { h_.speaker_on(d); }
    void speaker_off() override { h_.speaker_off(); }
    bool may_allocate(std::size_t n) override { return h_.may_allocate(n); }

private:
    void record() {
        if (path_.empty()) return;
        const vm::VideoMemory& v = h_.video_memory();
        std::string text;
        for (int y = 0; y < vm::kScreenRows; ++y) {
            for (int x = 0; x < vm::kScreenColumns; ++x) text += vm::host::glyph_utf8(v[static_cast<std::size_t>((y * 80 + x) * 2)]);
            text += '\n';
        }
        for (int y = 0; y < vm::kScreenRows; ++y) {
            for (int x = 0; x < vm::kScreenColumns; ++x) {
                char hex[3];
                std::snprintf(hex, sizeof hex, "%02X", v[static_cast<std::size_t>((y * 80 + x) * 2 + 1)]);
                text += hex;
            }
            text += '\n';
        }
        text += blinking_ ? "blink 1\n" : "blink 0\n";
        if (text == last_) return;
        last_ = text;
        ++count_;
        const std::string tmp = path_ + ".tmp";
        if (FILE* f = std::fopen(tmp.c_str(), "wb")) {
            std::fprintf(f, "screen %d\n", count_);
            std::fwrite(text.data(), 1, text.size(), f);
            std::fclose(f);
            std::rename(tmp.c_str(), path_.c_str());
        }
    }

    vm::Platform& h_;
    std::string path_;
    std::string last_;
    int count_ = 0;
    bool blinking_ = true;
};

} // namespace

int main(int argc, char** argv) {
    vm::host::run_host(argc, argv, [](vm::host::HostPlatform& host) -> vm::Platform& {
        static Watcher watcher(host);
        return watcher;
    });
}
