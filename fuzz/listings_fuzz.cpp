// The file of kept PATH listings on arbitrary bytes: what is accepted has
// sound names only (none empty, ".", ".." or with a slash), and writing
// the folders out again reads back to the same folders.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "host/linux/helper/listings.h"

// Feeds the bytes to the parser of kept listings and checks both outcomes: a refusal must leave no
// folders behind, and accepted folders must hold well-formed names, a matching count and valid
// nanoseconds. Accepted folders are then formatted, parsed again and compared field by field with
// the first result.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using vm::host::KeptFolder;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<KeptFolder> folders;
    if (!vm::host::parse_kept_listings(text, folders)) {
        FUZZ_CHECK(folders.empty());
        return 0;
    }
    for (const auto& f : folders) {
        std::size_t n = 0;
        for (std::size_t i = 0; i < f.names.size();) {
            // Each name ends with a NUL, the last one too. For "ab", NUL, "c", NUL the ends are 2
            // and 4, i stops at 5 and n is 2.
            const std::size_t end = f.names.find('\0', i);
            FUZZ_CHECK(end != std::string_view::npos);
            const std::string_view name = f.names.substr(i, end - i);
            FUZZ_CHECK(!name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos);
            ++n;
            i = end + 1;
        }
        FUZZ_CHECK(n == f.count);
        FUZZ_CHECK(f.mtime.tv_nsec >= 0 && f.mtime.tv_nsec < 1000000000 && f.ctime.tv_nsec >= 0 && f.ctime.tv_nsec < 1000000000);
    }
    const std::string again = vm::host::format_kept_listings(folders);
    std::vector<KeptFolder> back;
    // Folders are compared, not text, so the rewritten form may differ from the input.
    FUZZ_CHECK(vm::host::parse_kept_listings(again, back));
    // Equal sizes must be established first, since the loop indexes both vectors by the same i.
    FUZZ_CHECK(back.size() == folders.size());
    for (std::size_t i = 0; i < back.size(); ++i) {
        FUZZ_CHECK(back[i].dev == folders[i].dev && back[i].ino == folders[i].ino);
        FUZZ_CHECK(back[i].mtime.tv_sec == folders[i].mtime.tv_sec && back[i].mtime.tv_nsec == folders[i].mtime.tv_nsec);
        FUZZ_CHECK(back[i].ctime.tv_sec == folders[i].ctime.tv_sec && back[i].ctime.tv_nsec == folders[i].ctime.tv_nsec);
        FUZZ_CHECK(back[i].names == folders[i].names && back[i].count == folders[i].count);
    }
    return 0;
}
