// A filesystem for the Windows tests under Wine: an empty root whose
// statfs never answers the program (a share whose server has died).
//
// Wine's own server process (wineserver) checks the type of every
// filesystem it opens a file on, with a statfs of its own, in its one
// thread: a hang there would stop every Wine process, which no program on
// Windows ever meets. That process alone is answered.
// Usage: wine_fuse hang|eio MOUNTPOINT
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

namespace {

bool eio = false;

bool from_wine_server(pid_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name.rfind("wineserver", 0) == 0;
}

int fs_getattr(const char* path, struct stat* st, fuse_file_info*) {
    std::memset(st, 0, sizeof *st);
    if (std::strcmp(path, "/") != 0) return -ENOENT;
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = 2;
    return 0;
}

int fs_readdir(const char*, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
    fill(buf, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buf, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    return 0;
}

int fs_statfs(const char*, struct statvfs* st) {
    if (!from_wine_server(fuse_get_context()->pid)) {
        if (eio) return -EIO;
        for (;;) pause();
    }
    std::memset(st, 0, sizeof *st);
    st->f_bsize = st->f_frsize = 4096;
    st->f_blocks = 1000;
    st->f_bfree = st->f_bavail = 500;
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "hang") != 0 && std::strcmp(argv[1], "eio") != 0)) return 2;
    eio = std::strcmp(argv[1], "eio") == 0;
    fuse_operations ops{};
    ops.getattr = fs_getattr;
    ops.readdir = fs_readdir;
    ops.statfs = fs_statfs;
    std::string fsname = std::string("fsname=winetest-") + argv[1];
    // Each request in a thread of its own: one that hangs holds up no other.
    char* args[] = {argv[0], const_cast<char*>("-f"), const_cast<char*>("-o"), fsname.data(), argv[2], nullptr};
    return fuse_main(5, args, &ops, nullptr);
}
