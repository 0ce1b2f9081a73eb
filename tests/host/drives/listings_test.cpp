// The PATH listings kept from one run to the next, as root in a private
// mount namespace: a folder that changed is listed anew even where its
// modification time was put back, a garbled file is read as none, and a
// file or folder that someone else controls is neither believed nor
// written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "host/linux/helper/listings.h"
#include "support.h"

using namespace vmtest;
namespace fs = std::filesystem;

namespace {

constexpr const char* kBase = "/mnt/kl";

struct Layout {
    std::string app = std::string(kBase) + "/app";   // the program and its help file
    std::string bin = std::string(kBase) + "/bin";   // a PATH folder that may hold the configuration
    std::string home = std::string(kBase) + "/home"; // HOME
    std::string cache_dir() const { return home + "/.cache/volmeter"; }
    std::string cache() const { return cache_dir() + "/listings"; }
    std::string path() const { return app + ":" + bin; }
};

// As PATH folders are: changed long ago (the change time stays as it is).
void age(const std::string& dir) {
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir.c_str(), old, 0), 0);
}

Layout make_layout() {
    Layout l;
    fs::create_directories(l.app);
    fs::create_directories(l.bin);
    fs::create_directories(l.home);
    chmod(l.home.c_str(), 0700);
    fs::copy_file(VMTEST_VOLMETER, l.app + "/volmeter");
    fs::copy_file(VMTEST_HELP_FILE, l.app + "/VOLMETER.HLP");
    age(l.app);
    age(l.bin);
    return l;
}

// One unattended run from the program's folder; whether it read the configuration (1042=0 leaves
// the drive's name out of the screen).
bool read_configuration(const Layout& l, const std::string& home) {
    fs::remove(l.app + "/VOLMETER.dat");
    age(l.app);
    const Outcome o = run({"/bin/sh", "-c", "cd " + shell_quote(l.app) + " && exec " + shell_quote(l.app + "/volmeter") + " /A"},
                          {{"VOLMETER_DRIVES", std::string("C=") + kBase}, {"PATH", l.path()}, {"HOME", home},
                           {"XDG_CACHE_HOME", ""}});
    EXPECT_EQ(o.exit_code, 0) << o.err;
    const std::string stored = read_text(l.app + "/VOLMETER.dat");
    EXPECT_EQ(stored.size(), 24u * 81u);
    // The helper writes the file just after the program has gone.
    for (int i = 0; i < 100 && !exists(l.cache()) && home == l.home; ++i) usleep(10000);
    return stored.find("DRIVE C") == std::string::npos;
}

// A file of kept listings that says the folder holds nothing, with the
// folder's times as they are now: believed, it hides the configuration.
std::string forged_listing(const std::string& dir) {
    struct stat st{};
    EXPECT_EQ(stat(dir.c_str(), &st), 0);
    return "VOLMETER listings 1\n" + std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " +
           std::to_string(st.st_mtim.tv_sec) + " " + std::to_string(st.st_mtim.tv_nsec) + " " +
           std::to_string(st.st_ctim.tv_sec) + " " + std::to_string(st.st_ctim.tv_nsec) + " 0 0\n\nend 1\n";
}

} // namespace

TEST(KeptListings, AFolderThatChangedIsListedAnewAndAGarbledFileIsNone) {
    NEED_NAMESPACE();
    ASSERT_TRUE(mount_tmpfs(kBase, "64m"));
    const Layout l = make_layout();

    EXPECT_FALSE(read_configuration(l, l.home));
    ASSERT_TRUE(exists(l.cache()));
    struct stat st{};
    ASSERT_EQ(stat(l.cache_dir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const std::string kept = read_text(l.cache());
    EXPECT_EQ(kept.rfind("VOLMETER listings 1\n", 0), 0u);
    EXPECT_TRUE(kept.ends_with("\nend 2\n")) << kept; // the program's folder and bin

    // A configuration comes, and the folder's modification time is put
    // back: its change time tells.
    write_text(l.bin + "/VOLMETER.CFG", "1042=0\r\n");
    age(l.bin);
    EXPECT_TRUE(read_configuration(l, l.home));
    fs::remove(l.bin + "/VOLMETER.CFG");
    age(l.bin);
    EXPECT_FALSE(read_configuration(l, l.home));

    // Cut short, the file is read as none and written whole again.
    write_text(l.cache(), read_text(l.cache()).substr(0, 40));
    write_text(l.bin + "/VOLMETER.CFG", "1042=0\r\n");
    age(l.bin);
    EXPECT_TRUE(read_configuration(l, l.home));
    for (int i = 0; i < 100 && !read_text(l.cache()).ends_with("\nend 2\n"); ++i) usleep(10000);
    EXPECT_TRUE(read_text(l.cache()).ends_with("\nend 2\n")) << read_text(l.cache());
}

TEST(KeptListings, AFileOrFolderOfOthersIsNeitherBelievedNorWritten) {
    NEED_NAMESPACE();
    ASSERT_TRUE(mount_tmpfs(kBase, "64m"));
    const Layout l = make_layout();
    write_text(l.bin + "/VOLMETER.CFG", "1042=0\r\n");
    age(l.bin);
    const std::string forged = forged_listing(l.bin);
    struct Case {
        const char* what;
        int file_mode;
        uid_t file_owner;
        int folder_mode;
        bool believed;
    };
    const Case cases[] = {
        // The control: a file of the user's own is believed, so the
        // forgery would hide the configuration.
        {"the user's own", 0644, 0, 0700, true},
        {"owned by another user", 0644, 65534, 0700, false},
        {"writable by others", 0666, 0, 0700, false},
        {"in a folder writable by others", 0644, 0, 0777, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(l.home + "/.cache");
        fs::create_directories(l.cache_dir());
        chmod(l.cache_dir().c_str(), static_cast<mode_t>(c.folder_mode));
        write_text(l.cache(), forged, c.file_mode);
        chmod(l.cache().c_str(), static_cast<mode_t>(c.file_mode));
        ASSERT_EQ(chown(l.cache().c_str(), c.file_owner, c.file_owner), 0);
        EXPECT_EQ(read_configuration(l, l.home), !c.believed);
        if (!c.believed) {
            usleep(200000);
            EXPECT_EQ(read_text(l.cache()), forged) << "written over";
            struct stat st{};
            ASSERT_EQ(stat(l.cache().c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, c.file_owner);
        }
    }

    // Root with a HOME of another user's leaves nothing of root's there.
    const std::string other = std::string(kBase) + "/other";
    fs::create_directories(other);
    ASSERT_EQ(chown(other.c_str(), 65534, 65534), 0);
    EXPECT_TRUE(read_configuration(l, other));
    usleep(200000);
    EXPECT_FALSE(exists(other + "/.cache"));
}

TEST(KeptListings, AFileThatDoesNotReadAsWrittenInEveryPartIsNone) {
    using vm::host::KeptFolder;
    const std::string good = std::string("VOLMETER listings 1\n1 2 3 4 5 6 2 6\nab\0cd\0\nend 1\n", 49);
    std::vector<KeptFolder> folders;
    ASSERT_TRUE(vm::host::parse_kept_listings(good, folders));
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders[0].names, std::string_view("ab\0cd\0", 6));
    EXPECT_EQ(vm::host::format_kept_listings(folders), good);
    const auto with = [&](std::size_t at, std::size_t n, const std::string& instead) {
        return std::string(good).replace(at, n, instead);
    };
    struct Case {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"cut short", good.substr(0, good.size() - 1)},
        {"another version", with(18, 1, "2")},
        {"more names than counted", with(32, 1, "1")},
        {"a name with a slash", with(37, 1, "/")},
        {"an empty name", with(32, 1, "3").replace(36, 1, std::string(1, '\0'))},
        {"nanoseconds of a second and more", with(26, 1, "1000000000")},
        {"bytes beyond the end", with(34, 1, "18446744073709551615")},
        {"a folder more than the end says", with(good.size() - 2, 1, "2")},
        {"something after the end", good + "x"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(vm::host::parse_kept_listings(c.text, folders)) << c.what;
        EXPECT_TRUE(folders.empty()) << c.what;
    }
}
