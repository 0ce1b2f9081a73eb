// A filesystem for the tests: a root holding the files named on the
// command line, and a fault.
// Usage: vmtest_fuse MODE MOUNTPOINT [NAME[=SOURCE]]...
//   ok      everything answers
//   hang    statfs never answers (the dead server)
//   eio     statfs fails with EIO
//   open    opening or creating a file never answers
//   read    reading a file never answers
//   list    listing the root never answers
//   chdir   entering the root never answers
//   lies    statfs reports more free and available blocks than there are
//   huge    statfs reports 2^72 bytes
//   write   writing to a file never answers (creating one does)
//   fsync   fsync never answers
//   logeio  writing a file whose name ends in .jsonl fails with EIO
//   getattr the attributes of anything but the root never come
// A file's content comes from SOURCE (read at start), else it is empty;
// files can be created, written and cut back.
// VMTEST_FSNAME, when set, is the source shown in the mount table.
// VMTEST_TRIGGER, when set, names a file: the fault acts only while it
// exists (so that a folder can be entered before it hangs).
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <mutex>
#include <string>
#include <string_view>

namespace {

enum class Mode { ok, hang, eio, open, read, list, chdir, lies, huge, write, fsync, logeio, getattr };
Mode mode = Mode::ok;
std::map<std::string, std::string> files; // by path, "/NAME"
std::mutex files_lock;                     // requests come on threads of their own

const char* trigger = nullptr;

[[noreturn]] void never_answer() {
    for (;;) pause();
}

// Whether the fault of mode m acts now.
bool faulty(Mode m) {
    if (mode != m) return false;
    struct stat st{};
    return trigger == nullptr || stat(trigger, &st) == 0;
}

int fs_getattr(const char* path, struct stat* st, fuse_file_info*) {
    std::memset(st, 0, sizeof *st);
    if (std::strcmp(path, "/") != 0 && faulty(Mode::getattr)) never_answer();
    if (std::strcmp(path, "/") == 0 || std::strcmp(path, "/sub") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    const std::lock_guard lock(files_lock);
    const auto it = files.find(path);
    if (it == files.end()) return -ENOENT;
    st->st_mode = S_IFREG | 0755;
    st->st_nlink = 1;
    st->st_uid = getuid();
    st->st_gid = getgid();
    st->st_size = static_cast<off_t>(it->second.size());
    return 0;
}

int fs_access(const char* path, int) {
    if (mode == Mode::chdir && std::strcmp(path, "/") == 0) never_answer();
    return 0;
}

int fs_opendir(const char*, fuse_file_info*) {
    if (mode == Mode::list) never_answer();
    return 0;
}

int fs_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
    if (std::strcmp(path, "/") != 0) return -ENOENT;
    fill(buf, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buf, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buf, "sub", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    const std::lock_guard lock(files_lock);
    for (const auto& [name, data] : files) fill(buf, name.c_str() + 1, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    return 0;
}

int fs_open(const char* path, fuse_file_info*) {
    if (mode == Mode::open) never_answer();
    const std::lock_guard lock(files_lock);
    return files.contains(path) ? 0 : -ENOENT;
}

int fs_create(const char* path, mode_t, fuse_file_info*) {
    if (mode == Mode::open) never_answer();
    const std::lock_guard lock(files_lock);
    files.try_emplace(path);
    return 0;
}

int fs_write(const char* path, const char* buf, size_t size, off_t off, fuse_file_info*) {
    if (faulty(Mode::write)) never_answer();
    if (mode == Mode::logeio && std::string_view(path).ends_with(".jsonl")) return -EIO;
    const std::lock_guard lock(files_lock);
    const auto it = files.find(path);
    if (it == files.end()) return -ENOENT;
    std::string& d = it->second;
    if (off < 0) return -EINVAL;
    if (d.size() < static_cast<size_t>(off) + size) d.resize(static_cast<size_t>(off) + size);
    std::memcpy(d.data() + off, buf, size);
    return static_cast<int>(size);
}

int fs_truncate(const char* path, off_t size, fuse_file_info*) {
    const std::lock_guard lock(files_lock);
    const auto it = files.find(path);
    if (it == files.end()) return -ENOENT;
    if (size < 0) return -EINVAL;
    it->second.resize(static_cast<size_t>(size));
    return 0;
}

int fs_fsync(const char*, int, fuse_file_info*) {
    if (faulty(Mode::fsync)) never_answer();
    return 0;
}

int fs_unlink(const char* path) {
    const std::lock_guard lock(files_lock);
    return files.erase(path) != 0 ? 0 : -ENOENT;
}

int fs_rename(const char* from, const char* to, unsigned int) {
    const std::lock_guard lock(files_lock);
    const auto it = files.find(from);
    if (it == files.end()) return -ENOENT;
    std::string data = std::move(it->second);
    files.erase(it);
    files[to] = std::move(data);
    return 0;
}

int fs_read(const char* path, char* buf, size_t size, off_t off, fuse_file_info*) {
    if (mode == Mode::read) never_answer();
    const std::lock_guard lock(files_lock);
    const auto it = files.find(path);
    if (it == files.end()) return -ENOENT;
    const std::string& d = it->second;
    if (off < 0 || static_cast<size_t>(off) >= d.size()) return 0;
    const size_t n = std::min(size, d.size() - static_cast<size_t>(off));
    std::memcpy(buf, d.data() + off, n);
    return static_cast<int>(n);
}

int fs_statfs(const char*, struct statvfs* st) {
    if (mode == Mode::hang) never_answer();
    if (mode == Mode::eio) return -EIO;
    std::memset(st, 0, sizeof *st);
    st->f_bsize = 4096;
    st->f_frsize = 4096;
    st->f_blocks = 1000;
    st->f_bfree = 600;
    st->f_bavail = 500;
    if (mode == Mode::lies) {
        st->f_bfree = 5000;
        st->f_bavail = 7000;
    } else if (mode == Mode::huge) {
        st->f_blocks = 1ULL << 60; // of 4096 bytes: 2^72
        st->f_bfree = 1ULL << 59;
        st->f_bavail = 1ULL << 59;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::map<std::string, Mode> modes = {
        {"ok", Mode::ok},     {"hang", Mode::hang}, {"eio", Mode::eio},     {"open", Mode::open}, {"read", Mode::read},
        {"list", Mode::list}, {"chdir", Mode::chdir}, {"lies", Mode::lies}, {"huge", Mode::huge},
        {"write", Mode::write}, {"fsync", Mode::fsync}, {"logeio", Mode::logeio}, {"getattr", Mode::getattr},
    };
    const auto m = modes.find(argv[1]);
    if (m == modes.end()) return 2;
    mode = m->second;
    trigger = std::getenv("VMTEST_TRIGGER");
    for (int i = 3; i < argc; ++i) {
        std::string spec = argv[i];
        std::string content;
        if (const auto eq = spec.find('='); eq != std::string::npos) {
            std::ifstream in(spec.substr(eq + 1), std::ios::binary);
            std::ostringstream s;
            s << in.rdbuf();
            content = s.str();
            spec.resize(eq);
        }
        files["/" + spec] = content;
    }
    fuse_operations ops{};
    ops.getattr = fs_getattr;
    ops.access = fs_access;
    ops.opendir = fs_opendir;
    ops.readdir = fs_readdir;
    ops.open = fs_open;
    ops.create = fs_create;
    ops.read = fs_read;
    ops.statfs = fs_statfs;
    ops.write = fs_write;
    ops.truncate = fs_truncate;
    ops.fsync = fs_fsync;
    ops.unlink = fs_unlink;
    ops.rename = fs_rename;
    // The source the mount table shows; VMTEST_FSNAME can name any, even a device.
    const char* named = std::getenv("VMTEST_FSNAME");
    // A type of its own, as sshfs and the like have one (plain "fuse" is
    // taken for a pseudo filesystem).
    std::string fsname = "fsname=" + (named != nullptr ? std::string(named) : "vmtest-" + std::string(argv[1])) +
                         ",subtype=vmtest";
    // No attributes kept by the kernel: every stat asks (a folder whose
    // attributes hang hangs at once).
    fsname += ",attr_timeout=0,entry_timeout=0,negative_timeout=0";
    // Each request in a thread of its own: one that hangs holds up no other.
    char* args[] = {argv[0], const_cast<char*>("-f"), const_cast<char*>("-o"), fsname.data(), argv[2], nullptr};
    return fuse_main(5, args, &ops, nullptr);
}
