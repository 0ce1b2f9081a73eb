// The one DOS name matcher of the simulated PC and the hosts.
#include <gtest/gtest.h>

#include "base/dos_match.h"

namespace vm {
namespace {

TEST(DosMatch, Table) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    };
    const Case cases[] = {
        {"TREEWALK.COM", "treewalk.com", true}, {"TREEWALK.COM", "TreeWalk.Com", true},
        {"TREEWALK.COM", "treewalk.exe", false}, {"TREEWALK.*", "treewalk.exe", true},
        {"TREEWALK.*", "treewalk", true},        {"MC.*", "mc", true},
        {"MC.*", "mcedit", false},               {"MC.*", "mc.conf", true},
        {"*.*", "Makefile", true},               {"*.*", "a.b.c", true},
        {"*.HLP", "volmeter.hlp", true},         {"*.HLP", "volmeter.hlpx", false},
        {"VOL?ETER.HLP", "volmeter.hlp", true},  {"VOL?ETER.HLP", "volmter.hlp", false},
        {"A*B*C", "axxbyyc", true},              {"A*B*C", "axxbyy", false},
        {"*", "x", true},                        {"X", "", false},
        {"NCDU.*", "ncdu", true},                {"VOLMETER.CFG", "VOLMETER.CFG", true},
        // Split at the last dot: a longer extension, and a dot-file, are
        // not what a pattern without them names.
        {"VOLMETER.*", "volmeter.cfg.bak", false}, {"VOLMETER.CFG.*", "volmeter.cfg.bak", true},
        {"*", ".profile", false},                {"*.*", ".profile", true},
        {"*.PROFILE", ".profile", true},         {"", "x", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dos_match(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
    }
}

TEST(DosMatch, LabelsIn83Form) {
    EXPECT_EQ(label_83("DISKLABELXY"), "DISKLABE.LXY");
    EXPECT_EQ(label_83("EIGHTCHR"), "EIGHTCHR");
    EXPECT_EQ(label_83("BOOT"), "BOOT");
    EXPECT_EQ(label_83("NINECHARS"), "NINECHAR.S");
    EXPECT_EQ(label_83("TWELVECHARSX"), "TWELVECH.ARS");
}

} // namespace
} // namespace vm
