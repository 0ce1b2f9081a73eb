// A filesystem for the tests: an empty root whose statfs answers, hangs
// for ever, or fails with EIO. Usage: vmtest_fuse ok|hang|eio MOUNTPOINT
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

enum class Mode { ok, hang, eio };
Mode mode = Mode::ok;

int fs_getattr(const char* path, struct stat* st, fuse_file_info*) {
    std::memset(st, 0, sizeof *st);
    if (std::strcmp(path, "/") != 0) return -ENOENT;
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = 2;
    return 0;
}

int fs_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
    if (std::strcmp(path, "/") != 0) return -ENOENT;
    fill(buf, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buf, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    return 0;
}

int fs_statfs(const char*, struct statvfs* st) {
    if (mode == Mode::hang) {
        for (;;) pause(); // the dead server
    }
    if (mode == Mode::eio) return -EIO;
    std::memset(st, 0, sizeof *st);
    st->f_bsize = 4096;
    st->f_frsize = 4096;
    st->f_blocks = 1000;
    st->f_bfree = 600;
    st->f_bavail = 500;
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string m = argv[1];
    if (m == "hang") mode = Mode::hang;
    else if (m == "eio") mode = Mode::eio;
    else if (m != "ok") return 2;
    fuse_operations ops{};
    ops.getattr = fs_getattr;
    ops.readdir = fs_readdir;
    ops.statfs = fs_statfs;
    std::string fsname = "fsname=vmtest-" + m;
    char* args[] = {argv[0], const_cast<char*>("-f"), const_cast<char*>("-o"), fsname.data(), argv[2], nullptr};
    return fuse_main(5, args, &ops, nullptr);
}
