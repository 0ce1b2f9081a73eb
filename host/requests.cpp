/*
 * Builds filesystem requests as lists of text fields and carries them out against the real
 * filesystem. The builders fix the field order. serve_request unpacks such a list, picks the
 * branch by operation name and field count, returns an errno and leaves the payload in data. Both
 * search operations go through match_in_directory, which walks a directory listing and keeps the
 * best acceptable name. A branch may also queue work for after its answer, either a further read
 * or the saving of listings.
 */
#include "host/requests.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "base/dos_match.h"
#include "host/files.h"
#include "host/guard.h"
#include "host/labels.h"
#include "host/listings.h"
#include "host/paths.h"
#include "host/survey_batch.h"
#include "host/trust.h"

namespace vm::host {

namespace {

// Folds only a to z, by subtracting 32 ('a' 97 becomes 'A' 65), whatever the locale. Bytes of
// UTF-8 letters outside ASCII must be identical to match.
bool iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto fa = a[i], fb = b[i];
        if (fa >= 'a' && fa <= 'z') fa = static_cast<char>(fa - 32);
        if (fb >= 'a' && fb <= 'z') fb = static_cast<char>(fb - 32);
        if (fa != fb) return false;
    }
    return true;
}

// Text without leading digits gives 0; as a device number, 0:0 means unknown.
unsigned number(const std::string& t) { return static_cast<unsigned>(std::strtoul(t.c_str(), nullptr, 10)); }

} // namespace

// In each builder the position and number of the fields are a contract with serve_request, which
// tests the count and then reads by index. Change both sides together.
std::vector<std::string> request_program(const std::string& dir, const std::string& pattern) {
    return {"program", dir, pattern};
}
std::vector<std::string> request_find(const std::string& dir, const std::string& pattern, bool hidden_too) {
    return {"find", dir, pattern, hidden_too ? "1" : "0"};
}
std::vector<std::string> request_statfs(const DriveQuery& q) {
    return {"statfs", q.path, std::to_string(q.major), std::to_string(q.minor)};
}
std::vector<std::string> request_label(const std::string& mount, const std::string& source, unsigned major,
                                       unsigned minor, const std::string& fstype) {
    return {"label", mount, source, std::to_string(major), std::to_string(minor), fstype};
}
std::vector<std::string> request_read(const std::string& path) { return {"read", path}; }
std::vector<std::string> request_read_part(const std::string& path, long long offset, std::size_t length) {
    return {"part", path, std::to_string(offset), std::to_string(length)};
}
// The server compares the last field with "later" alone, so any other text counts as waiting for
// the disk.
std::vector<std::string> request_append(const std::string& path, const std::string& data, bool wait_for_disk) {
    return {"append", path, data, wait_for_disk ? "sync" : "later"};
}
std::vector<std::string> request_replace(const std::string& path, const std::string& data) {
    return {"replace", path, data};
}
std::vector<std::string> request_mkdir(const std::string& path) { return {"mkdir", path}; }
std::vector<std::string> request_enter(const std::string& dir) { return {"enter", dir}; }
std::vector<std::string> request_is_directory(const std::string& path) { return {"isdir", path}; }
std::vector<std::string> request_regular_file(const std::string& path) { return {"regular", path}; }
std::vector<std::string> request_real_path(const std::string& path) { return {"realpath", path}; }
std::vector<std::string> request_load_listings(const std::string& path) { return {"listings", path}; }
std::vector<std::string> request_save_listings(const std::string& path, const std::string& base) {
    return {"keep", path, base};
}

// One pass over the listing, with the cheap tests on the name before any system call. found is
// cleared first, so an early errno return leaves no stale name in it.
int match_in_directory(const std::string& dir, const std::string& pattern, bool hidden_too, bool executable_only,
                       std::string& found, std::vector<std::string>* passed_over) {
    found.clear();
    const Listing& listing = list_directory(dir);
    if (listing.error != 0) return listing.error;
    std::string stem = pattern;
    // For "EDIT.*" the stem is "EDIT", so a file without an extension can count as the whole name.
    // A bare ".*" leaves an empty stem, which equals no name.
    if (stem.size() >= 2 && stem.ends_with(".*")) stem.resize(stem.size() - 2);
    std::string folder_problem;
    bool folder_checked = false;
    // Above both real ranks, 0 and 1, so the first acceptable name is taken without being compared
    // with the empty found.
    int best_rank = 3;
    // A name without wildcards matches names of its length only: a folder
    // of thousands is passed by their lengths.
    const bool exact = pattern.find_first_of("*?") == std::string::npos;
    listing.each([&](std::string_view name) {
        if (exact && name.size() != pattern.size()) return;
        if (name[0] == '.' && !hidden_too) return; // dot-files are hidden
        if (!dos_match(pattern, name)) return;
        const std::string full = join_path(dir, std::string(name));
        struct stat st{};
        // stat follows links: a link to a directory is dropped too, as is a dangling link or a
        // name deleted since the listing was made.
        if (stat(full.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return; // directories never match
        // The folder is judged once, and only when some name has matched. Its problem then applies
        // to each match in place of the file's own.
        if (!folder_checked) {
            folder_problem = folder_distrust(dir);
            folder_checked = true;
        }
        // A file that someone else controls is passed over as if absent.
        const std::string problem = folder_problem.empty() ? file_distrust(st) : folder_problem;
        if (!problem.empty()) {
            if (passed_over != nullptr) passed_over->push_back(full + ": passed over: " + problem);
            return;
        }
        if (executable_only && access(full.c_str(), X_OK) != 0) return;
        // With the pattern "edit.*", "EDIT" gets rank 0 and "edit.com" rank 1. Equal ranks compare
        // by bytes, so "EDIT" comes before "edit".
        const int rank = iequal(name, pattern) || iequal(name, stem) ? 0 : 1;
        // The order of a listing is the filesystem's: ties go by name.
        if (rank < best_rank || (rank == best_rank && name < found)) {
            best_rank = rank;
            found = name;
        }
    });
    return 0;
}

int serve_request(const std::string& packed, std::string& data) {
    const auto f = unpack_fields(packed);
    if (f.empty()) return EINVAL;
    const std::string& op = f[0];
    if (op == "enter" && f.size() == 2) {
        // The second chdir releases the directory: a process whose working directory lies on a
        // mount keeps it from being unmounted.
        if (chdir(f[1].c_str()) != 0) return errno;
        return chdir("/") == 0 ? 0 : errno;
    }
    if (op == "find" && f.size() == 4) {
        std::string found;
        std::vector<std::string> passed;
        int e = match_in_directory(f[1], f[2], f[3] == "1", false, found, &passed);
        // A search along PATH ends where the file is found.
        if (e == 0 && found.empty()) e = ENOENT;
        // A small file that is not a program is looked for to be read:
        // it comes next in the run.
        if (e == 0) {
            const std::string full = join_path(f[1], found);
            struct stat st{};
            if (stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) == 0 &&
                st.st_size <= static_cast<off_t>(kReadNextCap)) {
                then_serve(pack_fields(request_read(full)));
            }
        }
        // The name goes first even when it is empty, so field 0 is the name and the rest are lines
        // on files passed over.
        passed.insert(passed.begin(), found);
        data = pack_fields(passed);
        return e;
    }
    if (op == "statfs" && f.size() == 4) {
        StatfsAnswer a;
        const int e = ask_statfs(f[1], number(f[2]), number(f[3]), a);
        data = pack_statfs(a);
        return e;
    }
    if (op == "program" && f.size() == 3) {
        // An executable match first, any other only when there is none.
        std::string found;
        std::vector<std::string> passed;
        int e = match_in_directory(f[1], f[2], true, true, found, &passed);
        // The first pass judges trust before the executable bit, so it has already noted the
        // untrusted matches. Passing nullptr keeps them from being listed twice.
        if (e == 0 && found.empty()) e = match_in_directory(f[1], f[2], true, false, found, nullptr);
        passed.insert(passed.begin(), found);
        data = pack_fields(passed);
        return e;
    }
    if (op == "label" && f.size() == 6) {
        // The drive must answer before its device is probed.
        struct statvfs st{};
        if (statvfs(f[1].c_str(), &st) != 0) return errno;
        // The file system type is the last field of the request but the second argument here,
        // hence the indexes out of order.
        data = mount_label(f[1], f[5], f[2], number(f[3]), number(f[4]));
        return 0;
    }
    if (op == "part" && f.size() == 4) {
        std::string bytes, why;
        long long size = 0;
        const int e = read_file_part(f[1], std::strtoll(f[2].c_str(), nullptr, 10),
                                     static_cast<std::size_t>(std::strtoull(f[3].c_str(), nullptr, 10)), bytes, size, why);
        // On EPERM data is the plain reason, otherwise two packed fields; the errno must be looked
        // at before unpacking.
        data = e == EPERM ? why : pack_fields({std::to_string(size), bytes});
        return e;
    }
    if (op == "read" && f.size() == 2) {
        std::string why;
        const int e = read_whole_file(f[1], kFileCap, data, why);
        // The answer is the raw bytes, not packed fields; on EPERM the reason replaces them.
        if (e == EPERM) data = why;
        return e;
    }
    if (op == "append" && f.size() == 4) return append_whole(f[1], f[2], data, f[3] == "later");
    if (op == "replace" && f.size() == 3) return replace_whole(f[1], f[2], data);
    if (op == "mkdir" && f.size() == 2) return make_directories(f[1]);
    if (op == "isdir" && f.size() == 2) {
        struct stat st{};
        if (stat(f[1].c_str(), &st) != 0) return errno;
        return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    }
    if (op == "regular" && f.size() == 2) {
        struct stat st{};
        if (stat(f[1].c_str(), &st) != 0) return errno;
        if (S_ISDIR(st.st_mode)) return EISDIR;
        data = file_distrust(st);
        // The folder is asked only when the file itself raises no objection, so data holds one
        // reason at most.
        if (data.empty()) {
            data = folder_distrust(folder_of(f[1]));
        }
        return data.empty() ? 0 : EPERM;
    }
    if (op == "realpath" && f.size() == 2) {
        char buf[PATH_MAX];
        if (realpath(f[1].c_str(), buf) == nullptr) return errno;
        data = buf;
        return 0;
    }
    if (op == "listings" && f.size() == 2) return load_listings(f[1]);
    // The lambda holds its own copies of both paths, because f is gone by the time it runs.
    if (op == "keep" && f.size() == 3) {
        // The answer first: nobody waits for this one.
        after_answer([path = f[1], base = f[2]] { save_listings(path, base); });
        // Success here means only that the saving was queued; its outcome is not reported.
        return 0;
    }
    // Reached by an unknown operation and by a known one with the wrong number of fields.
    return EINVAL;
}

} // namespace vm::host
