// Reading the file of kept listings, as every run along PATH does: the
// folders of a developer's PATH on this machine, parsed from the file's text.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "host/linux/helper/listings.h"

namespace {

// The text is built from whichever of these folders exist here, so its length and number of names
// differ from machine to machine.
std::string kept_file_text() {
    static std::vector<std::string> names;
    std::vector<vm::host::KeptFolder> folders;
    names.clear();
    // Eight folders fit in the sixteen reserved, so no push_back moves the strings already stored,
    // and they stay in place until the next call clears them.
    names.reserve(16);
    for (const char* dir : {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin", "/usr/games",
                            "/usr/local/games"}) {
        struct stat st{};
        if (stat(dir, &st) != 0) continue;
        // A folder that two PATH entries name (/bin, /usr/bin) is kept once.
        bool seen = false;
        for (const auto& f : folders) seen = seen || (f.dev == st.st_dev && f.ino == st.st_ino);
        DIR* d = seen ? nullptr : opendir(dir);
        if (d == nullptr) continue;
        std::string all;
        std::size_t count = 0;
        while (const dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n == "." || n == "..") continue;
            all += n;
            // Every name ends in a NUL, the last one too: "a" and "bc" make five bytes, with a
            // count of 2.
            all += '\0';
            ++count;
        }
        closedir(d);
        names.push_back(std::move(all));
        folders.push_back({st.st_dev, st.st_ino, st.st_mtim, st.st_ctim, names.back(), count});
    }
    return vm::host::format_kept_listings(folders);
}

void BM_ParseKeptListings(benchmark::State& state) {
    // Made before the timed loop, so that reading the folders is not part of the figure.
    const std::string text = kept_file_text();
    std::size_t names = 0;
    for (auto _ : state) {
        std::vector<vm::host::KeptFolder> out;
        if (!vm::host::parse_kept_listings(text, out)) state.SkipWithError("the file does not read back");
        // Set back in each iteration, so that the counter shows the names of one parse and not a
        // sum over all iterations.
        names = 0;
        for (const auto& f : out) names += f.count;
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = static_cast<double>(text.size());
    state.counters["names"] = static_cast<double>(names);
    state.SetBytesProcessed(static_cast<long long>(state.iterations()) * static_cast<long long>(text.size()));
}
BENCHMARK(BM_ParseKeptListings)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
