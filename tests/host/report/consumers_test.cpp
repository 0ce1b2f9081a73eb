// What the program writes, read by the programs that consume it: the JSON
// by jsonschema against the project's schema and its figures by df, the
// CSV by Python's csv module, the Prometheus file by promtool and by a
// real node_exporter, on tmpfs and loop-mounted ext4 in a private mount
// namespace.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "report_support.h"

using namespace vmtest;
namespace fs = std::filesystem;

namespace {

const char* kPromtool = "/usr/bin/promtool";

// A mount point whose name no JSON or label writer may pass on raw.
const std::string kOddMount = std::string("/mnt/rq/we\"ird \\ \x01 caf\xE9");

// Three real filesystems and one whose name needs escaping.
struct Mounts {
    TempDir images;
    std::string drives;
    // A constructor cannot use the ASSERT macros, so the outcome is kept here for the tests to
    // check before they use the mounts.
    bool ready = false;
    Mounts() {
        ready = mount_tmpfs("/mnt/rq/t", "8m") && mount_ext4(images.path + "/e.img", "/mnt/rq/e", 32, "RQDATA") &&
                mount_tmpfs(kOddMount, "4m");
        // 3 MiB here and 5 MiB on the ext4, so figures swapped between the two drives would show.
        write_text("/mnt/rq/t/data", std::string(3 << 20, 'x'));
        write_text("/mnt/rq/e/data", std::string(5 << 20, 'y'));
        // A semicolon parts the drives, so kOddMount may hold quotes, backslashes and stray bytes
        // but no semicolon.
        drives = "C=/mnt/rq/t;D=/mnt/rq/e;E=" + kOddMount;
    }
};

} // namespace

TEST(Consumers, JsonValidAgainstTheSchemaWithDfsFiguresAndTheSameCsv) {
    NEED_NAMESPACE();
    NEED_PROGRAM("/usr/bin/python3");
    Mounts m;
    ASSERT_TRUE(m.ready);
    Installed app;
    // Two runs are compared, and df is asked later still, so nothing may write to the mounts from
    // here on; the output files go to the program's folder instead.
    const Outcome j = app.run({"--json"}, m.drives);
    const Outcome c = app.run({"--csv"}, m.drives);
    ASSERT_EQ(j.exit_code, 0) << j.err;
    ASSERT_EQ(c.exit_code, 0) << c.err;
    EXPECT_EQ(j.err + c.err, "");
    write_text(app.dir + "/out.json", j.out);
    write_text(app.dir + "/out.csv", c.out);
    std::vector<std::string> lines;
    std::string error;
    ASSERT_TRUE(json_check({"document", app.dir + "/out.json", app.dir + "/out.csv"}, lines, error)) << error << j.out;
    const std::map<char, std::string> paths = {{'C', "/mnt/rq/t"}, {'D', "/mnt/rq/e"}, {'E', kOddMount}};
    ASSERT_EQ(lines.size(), 3u) << j.out;
    for (const std::string& line : lines) {
        std::istringstream in(line);
        char letter = 0;
        DfFigures got, df;
        in >> letter >> got.size >> got.used >> got.avail >> got.inodes >> got.ifree;
        ASSERT_TRUE(df_figures(paths.at(letter), df)) << letter;
        EXPECT_EQ(got.size, df.size) << letter;
        EXPECT_EQ(got.used, df.used) << letter;
        EXPECT_EQ(got.avail, df.avail) << letter;
        EXPECT_EQ(got.inodes, df.inodes) << letter;
        EXPECT_EQ(got.ifree, df.ifree) << letter;
    }
    EXPECT_NE(j.out.find(R"("mount":"/mnt/rq/we\"ird \\ \u0001 caf)" "\xEF\xBF\xBD\""), std::string::npos) << j.out;
    EXPECT_NE(j.out.find(R"("label":"RQDATA")"), std::string::npos) << j.out;
    EXPECT_NE(j.out.find(R"("fstype":"ext4")"), std::string::npos) << j.out;
}

TEST(Consumers, PrometheusFileThroughPromtoolAndARealNodeExporter) {
    NEED_NAMESPACE();
    NEED_PROGRAM(kPromtool);
    NEED_PROGRAM(kNodeExporter);
    Mounts m;
    ASSERT_TRUE(m.ready);
    Installed app;
    // A folder of its own, so that the entry count below covers just the written file and the
    // exporter's collector, which takes files ending in .prom, finds no others.
    const std::string dir = app.dir + "/textfiles";
    fs::create_directories(dir);
    const std::string file = dir + "/volmeter.prom";
    const Outcome o = app.run({"--prometheus", file}, m.drives);
    ASSERT_EQ(o.exit_code, 0) << o.err;
    EXPECT_EQ(o.out + o.err, "");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 1) << "no temporary file left";

    // promtool check metrics reads standard input, hence the shell for the redirection.
    const Outcome p = run({"/bin/sh", "-c", std::string(kPromtool) + " check metrics < " + shell_quote(file)}, {}, 20);
    EXPECT_EQ(p.exit_code, 0) << p.out << p.err;
    EXPECT_EQ(p.out + p.err, "") << "promtool has remarks";

    NodeExporter exporter({"--collector.textfile", "--collector.textfile.directory=" + dir});
    const std::string page = exporter.metrics();
    ASSERT_FALSE(page.empty()) << "node_exporter did not answer";
    double v = -1;
    ASSERT_TRUE(series_value(page, "node_textfile_scrape_error ", v)) << page;
    EXPECT_EQ(v, 0) << page;
    DfFigures df;
    ASSERT_TRUE(df_figures("/mnt/rq/e", df));
    // The text is cut off inside the device name, since the loop number can vary from run to run;
    // D is the one loop mount among the drives.
    ASSERT_TRUE(series_value(page, R"(volmeter_filesystem_size_bytes{device="/dev/loop)", v)) << page;
    EXPECT_EQ(v, static_cast<double>(df.size));
    ASSERT_TRUE(series_value(page, R"(volmeter_filesystem_avail_bytes{device="tmpfs",fstype="tmpfs",mountpoint="/mnt/rq/t"})", v))
        << page;
    // df is filled anew for C while v still holds the avail read just above, so this has to come
    // after the last use of D's figures.
    ASSERT_TRUE(df_figures("/mnt/rq/t", df));
    EXPECT_EQ(v, static_cast<double>(df.avail));
    // node_exporter reads the label back and writes it out again escaped.
    ASSERT_TRUE(series_value(page, R"(volmeter_filesystem_device_error{device="tmpfs",fstype="tmpfs",mountpoint="/mnt/rq/we\"ird \\ )", v))
        << page;
    EXPECT_EQ(v, 0);
    // The letter only in the info metric: the series keep their names when letters move.
    ASSERT_TRUE(series_value(page, R"(volmeter_filesystem_info{label="",letter="C",mountpoint="/mnt/rq/t"})", v)) << page;
    // An info metric has the constant value 1; what it tells is in its labels.
    EXPECT_EQ(v, 1);
    ASSERT_TRUE(series_value(page, "volmeter_survey_duration_seconds ", v)) << page;
    EXPECT_GE(v, 0);
    EXPECT_LT(v, 5);
}

TEST(Consumers, APrometheusFileThatCannotBeWrittenLeavesTheOldOneWhole) {
    NEED_NAMESPACE();
    ASSERT_TRUE(mount_tmpfs("/mnt/rr/t", "4m"));
    ASSERT_TRUE(mount_tmpfs("/mnt/rr/small", "64k"));
    Installed app;
    const std::string file = "/mnt/rr/small/volmeter.prom";
    write_text(file, "# the old file\n");
    // With 4 KiB pages the old file takes one of the 16 and these 61440 bytes the other 15, so no
    // page remains for new text.
    write_text("/mnt/rr/small/filler", std::string(60 << 10, 'z')); // what is left is too little
    const std::string drives = "C=/mnt/rr/t;D=/mnt/rr/small;E=/mnt/rr/t;F=/mnt/rr/t;G=/mnt/rr/t;H=/mnt/rr/t";
    Outcome o = app.run({"--prometheus", file}, drives);
    EXPECT_EQ(o.exit_code, 1);
    EXPECT_EQ(o.err, "volmeter: " + file + ": not written: No space left on device\n");
    // Opening the old file with truncation would have emptied it, so this holds only if the new
    // text is written elsewhere first and takes its place when complete.
    EXPECT_EQ(read_text(file), "# the old file\n");
    // The two entries are the old file and the filler.
    EXPECT_EQ(std::distance(fs::directory_iterator("/mnt/rr/small"), fs::directory_iterator{}), 2) << "no temporary file left";

    // Here the folder itself is missing, so there is nowhere to write at all; the exit code is the
    // same 1 and the message carries the other reason.
    o = app.run({"--prometheus", "/mnt/rr/none/volmeter.prom"}, drives);
    EXPECT_EQ(o.exit_code, 1);
    EXPECT_EQ(o.err, "volmeter: /mnt/rr/none/volmeter.prom: not written: No such file or directory\n");
}
