// The drives the main-screen tests share: every case of the panels in one
// small set, below 4 GiB, and the same set with terabyte drives.
#pragma once

#include <cstdint>

#include "sim/sim_pc.h"

namespace vm::test {

// A: 1,457,664-byte diskette; C: 8,000,000 bytes with 1,000,000 free and an
// eleven-character label; D: empty (nothing in use), four-character label;
// F: full, eight-character label; G: unlabelled; H: 999,999 bytes free.
// B: and E: are absent. The program lies in C:\TOOLS. Each drive stands
// for a mount point, as on a Linux host.
inline void add_fixture_drives(SimPC& pc) {
    pc.logical_drives = 8;
    pc.write_file("C:\\TOOLS\\VOLMETER.EXE", "program");
    pc.key(' '); // closes the start-up notice that there is no help file
    pc.add_drive_bytes(1, 1457664, 730112);
    pc.add_drive_bytes(3, 8000000, 1000000, "DISKLABELXY");
    pc.add_drive_bytes(4, 2000000000, 2000000000, "DATA");
    pc.add_drive_bytes(6, 1000000000, 0, "FULLDISK");
    pc.add_drive_bytes(7, 4000000000ULL, 1234567890);
    pc.add_drive_bytes(8, 300000000, 999999, "");
    // What each letter stands for on a Linux host.
    const struct {
        int drive;
        const char *mount, *fstype, *device;
    } mounts[] = {
        {1, "/media/floppy", "vfat", "/dev/fd0"},   {3, "/", "ext4", "/dev/sda2"},
        {4, "/home", "ext4", "/dev/sda3"},          {6, "/mnt/full", "xfs", "/dev/sdb1"},
        {7, "/srv/photos", "btrfs", "/dev/mapper/vg0-photos"}, {8, "/boot/efi", "vfat", "/dev/sda1"},
    };
    for (const auto& m : mounts) {
        Filesystem& info = pc.drives[static_cast<std::size_t>(m.drive)].info;
        info.mount = m.mount;
        info.fstype = m.fstype;
        info.device = m.device;
    }
}

// The same with D: of 500 GB (empty) and G: of 3 TB.
inline void add_large_fixture_drives(SimPC& pc) {
    add_fixture_drives(pc);
    pc.add_drive_bytes(4, 500000000000ULL, 500000000000ULL, "DATA");
    pc.add_drive_bytes(7, 3000000000000ULL, 1234567890123ULL);
}

} // namespace vm::test
