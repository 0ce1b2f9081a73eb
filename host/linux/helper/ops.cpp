/*
 * Holds the helper's operations and the table that leads from a request's op to its handler.
 * serve_request resets the reply, checks the count of fields against the table and runs the
 * handler, which is why handlers with a fixed count index their fields unchecked. A handler turns
 * text fields into arguments, calls the function that does the work and returns 0 or an errno
 * value, with data and a reason left in the reply. op_locate rests on match_in_directory, which
 * picks one name from a folder's listing, and pack_locate and unpack_locate agree on the layout of
 * its answer.
 */
#include "host/linux/helper/ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "base/dos_match.h"
#include "base/places.h"
#include "host/linux/helper/file_ops.h"
#include "host/linux/helper/history_ops.h"
#include "host/linux/helper/listings.h"
#include "host/linux/helper/paths.h"
#include "host/linux/helper/state_folder.h"
#include "host/linux/helper/statfs.h"
#include "host/linux/helper/trust.h"

namespace vm::host {

namespace {

// Folds ASCII letters only, whatever the locale: the bytes of a UTF-8 letter outside ASCII must be
// the same on both sides.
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

// Text that does not start with a number gives 0, the same as a real 0.
unsigned number(const std::string& t) { return static_cast<unsigned>(std::strtoul(t.c_str(), nullptr, 10)); }

std::string in_folder(const std::string& dir, const std::string& name) { return join_path(dir, name, '/'); }

using Fields = std::vector<std::string>;
using After = std::function<void()>;
using First = std::function<void(Reply&)>;

int op_enter(const Fields& f, Reply&, After&, const First&) {
    // Entered and left again: the helper keeps no hold on a folder.
    if (chdir(f[0].c_str()) != 0) return errno;
    return chdir("/") == 0 ? 0 : errno;
}

int op_real_path(const Fields& f, Reply& r, After&, const First&) {
    char buf[PATH_MAX];
    if (realpath(f[0].c_str(), buf) == nullptr) return errno;
    // And the mount it is on: what names its filesystem, whatever binds
    // and subvolumes lie between.
    struct statx sx{};
    // Stays 0 when the kernel does not tell the mount: the path is still a good answer, so this
    // does not fail the request.
    unsigned id = 0;
    if (statx(AT_FDCWD, buf, AT_STATX_DONT_SYNC, STATX_MNT_ID, &sx) == 0 && (sx.stx_mask & STATX_MNT_ID) != 0) {
        id = static_cast<unsigned>(sx.stx_mnt_id);
    }
    r.data = pack_fields({buf, std::to_string(id)});
    return 0;
}

int op_locate(const Fields& f, Reply& r, After&, const First& first) {
    const auto want = static_cast<Find>(number(f[2]));
    LocateAnswer a;
    // A program: an executable match first, any other only when there is none.
    int e = match_in_directory(f[0], f[1], want == Find::program, a.name, &a.passed_over);
    // The first pass has already noted the untrusted matches, executable or not, as trust is
    // judged before the execute bit; nullptr keeps this pass from adding the same lines twice.
    if (e == 0 && a.name.empty() && want == Find::program) e = match_in_directory(f[0], f[1], false, a.name, nullptr);
    if (e == 0 && a.name.empty()) e = ENOENT;
    if (e == 0 && want == Find::contents && first) {
        // What was found goes first: a read that then hangs is a hang of
        // that file, not of its folder.
        Reply found;
        found.id = r.id;
        // Two replies then carry the same id; more marks this one as not the last.
        found.more = true;
        found.data = pack_locate(a);
        first(found);
        // These lines went out with the first reply, so the last one must not repeat them.
        a.passed_over.clear();
    }
    if (e == 0 && want == Find::contents) {
        std::string why;
        // A failed read is told in read_error while e stays 0: the file was found, and serve ends
        // a search on that success.
        a.read_error = read_whole_file(in_folder(f[0], a.name), kFileCap, a.contents, why);
        if (a.read_error == EPERM) a.passed_over.push_back(in_folder(f[0], a.name) + ": passed over: " + why);
    }
    // Packed after a failure too, so that the lines about files passed over arrive along with
    // ENOENT.
    r.data = pack_locate(a);
    return e;
}

int op_survey(const Fields& f, Reply& r, After&, const First&) {
    StatfsAnswer a;
    const int e = survey_filesystem(f[0], number(f[1]), f[2], f[3], number(f[4]), number(f[5]), f[6] == "1", a);
    if (e == 0) r.data = pack_statfs(a);
    return e;
}

int op_read(const Fields& f, Reply& r, After&, const First&) { return read_whole_file(f[0], kFileCap, r.data, r.reason); }

int op_read_part(const Fields& f, Reply& r, After&, const First&) {
    std::string bytes;
    long long size = 0;
    const int e = read_file_part(f[0], std::strtoll(f[1].c_str(), nullptr, 10),
                                 static_cast<std::size_t>(std::strtoull(f[2].c_str(), nullptr, 10)), bytes, size, r.reason);
    // The size comes first, then the bytes, and only after a read that succeeded.
    if (e == 0) r.data = pack_fields({std::to_string(size), bytes});
    return e;
}

int op_append(const Fields& f, Reply& r, After&, const First&) {
    // One number, then pairs, so the count is odd and at least 3: 5 fields are the number and two
    // pairs, while with 4 the loop would read f[4], past the end.
    if (f.size() < 3 || f.size() % 2 != 1) return EINVAL;
    std::vector<std::pair<std::string, std::string>> pieces;
    for (std::size_t i = 1; i < f.size(); i += 2) pieces.emplace_back(f[i], f[i + 1]);
    return append_all(pieces, static_cast<int>(number(f[0])), r.reason, r.data);
}

int op_replace(const Fields& f, Reply& r, After&, const First&) { return replace_whole(f[0], f[1], r.reason); }

int op_make_directory(const Fields& f, Reply&, After&, const First&) { return make_directories(f[0]); }

int op_load_listings(const Fields& f, Reply&, After&, const First&) { return load_listings(f[0], f[1]); }

int op_save_listings(const Fields&, Reply&, After& after, const First&) {
    // Nobody waits for this one: the reply first.
    after = [] { save_listings(); };
    return 0;
}

int op_regular_file(const Fields& f, Reply& r, After&, const First&) {
    struct stat st{};
    if (stat(f[0].c_str(), &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    // The folder is judged only when the file itself passes, so the reason names the file's own
    // problem where both have one.
    r.reason = file_distrust(st, f[0]);
    if (r.reason.empty()) r.reason = folder_distrust(folder_of(f[0]));
    return r.reason.empty() ? 0 : EPERM;
}

// The file of stuck mounts, in the user's runtime folder (its own, that
// nobody else can write), else in the cache folder under the home.
std::string stuck_file(const Fields& f) {
    const std::string folder = user_folder(f[0], f[1], ".cache");
    return folder.empty() ? std::string() : folder + "/volmeter/stuck";
}

int op_read_stuck(const Fields& f, Reply& r, After&, const First&) {
    const std::string path = stuck_file(f);
    if (path.empty()) return EPERM;
    return read_whole_file(path, 1u << 20, r.data, r.reason);
}

int op_write_stuck(const Fields& f, Reply& r, After&, const First&) {
    const std::string path = stuck_file(f);
    if (path.empty()) return EPERM;
    const std::string dir = folder_of(path);
    // Empty text means that no mount is stuck and removes the file; one already gone counts as
    // done.
    if (f[2].empty()) return unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : errno;
    // The parent comes first: for /run/user/1000/volmeter/stuck these are /run/user/1000 and then
    // /run/user/1000/volmeter. Making a folder does not prove that it is the user's own, hence the
    // second check before anything is written.
    for (const std::string& d : {folder_of(dir), dir}) {
        if (own_folder_distrust(d).empty()) continue;
        if (const int e = make_directories(d); e != 0) return e;
        if (!own_folder_distrust(d).empty()) return EPERM;
    }
    return replace_whole(path, f[2], r.reason, false);
}

int op_state_folder(const Fields& f, Reply& r, After&, const First&) {
    std::string path, problem;
    find_state_folder(f[0], f[1], f[2], f[3], path, problem);
    r.data = pack_fields({path, problem});
    // A problem travels as the second field, not as an error, so the path it concerns still
    // reaches the program.
    return 0;
}

int op_history_store(const Fields& f, Reply& r, After& after, const First&) { return history_store(f, r.reason, r.data, after); }

int op_history_read(const Fields& f, Reply& r, After&, const First&) { return history_read(f, r.data); }

int op_history_samples(const Fields& f, Reply& r, After&, const First&) { return history_samples(f, r.data); }


// A row of the table below, found by the numeric value of Op, so a new operation needs its row at
// the same place. Too few rows still compile: the remaining ones get a null run, which is answered
// with EINVAL.
struct OpEntry {
    std::size_t fields; // kAnyFields: the handler checks them
    int (*run)(const Fields&, Reply&, After&, const First&);
};

// The largest size_t, which no real count of fields reaches.
constexpr std::size_t kAnyFields = ~std::size_t{0};

// By operation, in the order of Op.
constexpr std::array<OpEntry, kOpCount> kOps = {{
    {0, nullptr},
    {1, op_enter},
    {1, op_real_path},
    {3, op_locate},
    {7, op_survey},
    {1, op_read},
    {3, op_read_part},
    {kAnyFields, op_append},
    {2, op_replace},
    {1, op_make_directory},
    {2, op_load_listings},
    {0, op_save_listings},
    {1, op_regular_file},
    {2, op_read_stuck},
    {3, op_write_stuck},
    {4, op_state_folder},
    {kAnyFields, op_history_store},
    {kAnyFields, op_history_read},
    {4, op_history_samples},
}};

} // namespace

void serve_request(const Request& request, Reply& reply, std::function<void()>& after, const First& first) {
    reply = Reply{};
    reply.id = request.id;
    const OpEntry& op = kOps[static_cast<std::size_t>(request.op)];
    const bool arity = op.fields == kAnyFields || request.fields.size() == op.fields;
    // The null test is needed besides the count: the first row takes 0 fields, so an empty request
    // would pass the count and call nullptr.
    reply.error = op.run != nullptr && arity ? op.run(request.fields, reply, after, first) : EINVAL;
}

int match_in_directory(const std::string& dir, const std::string& pattern, bool executable_only, std::string& found,
                       std::vector<std::string>* passed_over) {
    found.clear();
    const Listing& listing = list_directory(dir);
    if (listing.error != 0) return listing.error;
    std::string stem = pattern;
    // For "edit.*" the stem is "edit", so a file of just that name ranks as a whole match.
    if (stem.size() >= 2 && stem.ends_with(".*")) stem.resize(stem.size() - 2);
    std::string folder_problem;
    // The folder's verdict holds for all its files, so it is fetched once, at the first match; a
    // folder without a match costs no check.
    bool folder_checked = false;
    // Worse than either rank given below, so the first accepted name is taken without a comparison
    // with the empty found.
    int best_rank = 3;
    // A name without wildcards matches names of its length only: a folder
    // of thousands is passed by their lengths.
    const bool exact = pattern.find_first_of("*?") == std::string::npos;
    listing.each([&](std::string_view name) {
        if (exact && name.size() != pattern.size()) return;
        if (!dos_match(pattern, name)) return;
        const std::string full = in_folder(dir, std::string(name));
        struct stat st{};
        // stat follows links: a link to a program counts as a file, and a dangling one is skipped.
        if (stat(full.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return; // directories never match
        if (!folder_checked) {
            folder_problem = folder_distrust(dir);
            folder_checked = true;
        }
        // A file that someone else controls is passed over as if absent.
        const std::string problem = folder_problem.empty() ? file_distrust(st, full) : folder_problem;
        if (!problem.empty()) {
            if (passed_over != nullptr) passed_over->push_back(full + ": passed over: " + problem);
            return;
        }
        if (executable_only && access(full.c_str(), X_OK) != 0) return;
        const int rank = iequal(name, pattern) || iequal(name, stem) ? 0 : 1;
        // The order of a listing is the filesystem's: ties go by name.
        if (rank < best_rank || (rank == best_rank && name < found)) {
            best_rank = rank;
            found = name;
        }
    });
    return 0;
}

std::string pack_locate(const LocateAnswer& a) {
    // Three fixed fields, then one for each file passed over; unpack_locate relies on this order.
    std::vector<std::string> f = {a.name, a.contents, std::to_string(a.read_error)};
    f.insert(f.end(), a.passed_over.begin(), a.passed_over.end());
    return pack_fields(f);
}

LocateAnswer unpack_locate(std::string_view data) {
    LocateAnswer a;
    std::vector<std::string> f = unpack_fields(data);
    // Data too short for the fixed fields gives an empty answer, which reads as no match.
    if (f.size() < 3) return a;
    a.name = std::move(f[0]);
    a.contents = std::move(f[1]);
    a.read_error = std::atoi(f[2].c_str());
    a.passed_over.assign(std::make_move_iterator(f.begin() + 3), std::make_move_iterator(f.end()));
    return a;
}

} // namespace vm::host
