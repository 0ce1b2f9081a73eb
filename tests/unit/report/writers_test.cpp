// The writers over a list of records, by tables: JSON strings for any
// bytes, the JSON record and document, CSV quoting, the Prometheus text
// and the check line with its exit code.
#include <gtest/gtest.h>

#include "report/outputs.h"

namespace vm {
namespace {

// Hands records made in memory to the JSON, CSV, Prometheus, table and check writers and compares
// the text they return, often character for character; no simulated PC takes part. ok_drive builds
// the base record, the two helpers after it change its free space or its status, and a test then
// sets the fields it is about before it calls a writer. Letters have to be capitals, as adding 32
// makes the small letter: C gives /mnt/c and /dev/sdc, which the expected texts rely on. Free and
// avail start equal, so there is no root reserve until free is raised.
DriveRecord ok_drive(char letter, std::uint64_t size, std::uint64_t avail) {
    DriveRecord r;
    r.letter = letter;
    r.mount = std::string("/mnt/") + static_cast<char>(letter + 32);
    r.device = "/dev/sd" + std::string(1, static_cast<char>(letter + 32));
    r.fstype = "ext4";
    r.size = size;
    r.free = avail;
    r.avail = avail;
    return r;
}

// A drive with a root reserve: free above avail.
DriveRecord reserved_drive(char letter, std::uint64_t size, std::uint64_t free, std::uint64_t avail) {
    DriveRecord r = ok_drive(letter, size, avail);
    r.free = free;
    return r;
}

DriveRecord dead_drive(char letter, Filesystem::Status s, const std::string& error = "") {
    // The figures are 0 but mount, device and type stay, since the outputs still have to name the
    // drive. Writers must go by status: a size of 0 also occurs on a drive that is ok.
    DriveRecord r = ok_drive(letter, 0, 0);
    r.status = s;
    r.error = error;
    return r;
}

TEST(JsonText, AnyBytesBecomeASafeString) {
    // EF BF BD is U+FFFD, the replacement character. A sequence cut short counts as one fault, so
    // E2 82 gives one of them, while a byte that cannot follow its lead leaves each byte to fail
    // alone: ED A0 80 gives three, F4 90 80 80 four. The string with a NUL needs its length, or it
    // would end there. In new cases, mind that a hex escape takes in every hex digit after it, so
    // a letter from a to f cannot follow directly.
    struct Case {
        const char* what;
        std::string in;
        std::string out;
    } cases[] = {
        {"plain", "/mnt/usb", "\"/mnt/usb\""},
        {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        {"short escapes", "\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
        {"other control characters and DEL", std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\\u007f\""},
        {"a NUL byte", std::string("a\0b", 3), "\"a\\u0000b\""},
        {"valid UTF-8 of 2, 3 and 4 bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x92\xBE", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x92\xBE\""},
        {"a lone continuation byte", "a\x80z", "\"a\xEF\xBF\xBDz\""},
        {"a sequence cut short", "a\xE2\x82", "\"a\xEF\xBF\xBD\""},
        {"cut short before a letter", "\xE2\x82z", "\"\xEF\xBF\xBDz\""},
        {"an overlong form", "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"a surrogate", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"Latin-1 bytes", "caf\xE9", "\"caf\xEF\xBF\xBD\""},
        {"bytes that never start a sequence", "\xF5\xFF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) EXPECT_EQ(json_string(c.in), c.out) << c.what;
}

TEST(JsonText, RecordsAndTheDocument) {
    // With free and avail apart, used is 1000000 - 300000 = 700000 and reserved is 300000 - 250000
    // = 50000; a writer that mixed up the two would show here.
    DriveRecord e = ok_drive('E', 1000000, 250000);
    e.free = 300000;
    e.label = "BACKUP";
    e.readonly = true;
    e.files = 640;
    e.files_free = 600;
    const DriveRecord f = dead_drive('F', Filesystem::Status::not_ready, "Input/output error");
    const DriveRecord g = dead_drive('G', Filesystem::Status::timeout);
    EXPECT_EQ(record_json(e),
              R"({"letter":"E","mount":"/mnt/e","device":"/dev/sde","fstype":"ext4","label":"BACKUP","readonly":true,)"
              R"("status":"ok","size":1000000,"free":300000,"avail":250000,"used":700000,"reserved":50000,"files":640,"files_free":600})");
    EXPECT_EQ(record_json(f), R"({"letter":"F","mount":"/mnt/f","device":"/dev/sdf","fstype":"ext4","label":"","readonly":false,)"
                              R"("status":"not ready","error":"Input/output error"})");
    EXPECT_EQ(record_json(g, "2026-12-20T10:00:00Z"),
              R"({"time":"2026-12-20T10:00:00Z","letter":"G","mount":"/mnt/g","device":"/dev/sdg","fstype":"ext4","label":"",)"
              R"("readonly":false,"status":"timeout","error":""})");

    // has_forecast decides whether the two keys appear, and the optional values whether they hold
    // a number or null. Growth is rounded to a whole byte, 1234.4 to 1234, and the days to a
    // tenth, 202.54 to 202.5.
    e.has_forecast = true;
    e.growth_per_day = 1234.4;
    e.full_in_days = 202.54;
    EXPECT_NE(record_json(e).find(R"("files_free":600,"growth_per_day":1234,"full_in_days":202.5})"), std::string::npos);
    // Rounds to zero and must lose its sign as well: a plain printf format would give -0.
    e.growth_per_day = -0.2;
    e.full_in_days.reset();
    EXPECT_NE(record_json(e).find(R"("growth_per_day":0,"full_in_days":null})"), std::string::npos);
    e.growth_per_day.reset();
    EXPECT_NE(record_json(e).find(R"("growth_per_day":null,"full_in_days":null})"), std::string::npos);

    EXPECT_EQ(json_document("box", "2026-12-20T10:00:00Z", {}),
              "{\n  \"schema\": 1,\n  \"host\": \"box\",\n  \"time\": \"2026-12-20T10:00:00Z\",\n  \"drives\": []\n}\n");
    EXPECT_EQ(json_document("b\"x", "T", {f, g}), "{\n  \"schema\": 1,\n  \"host\": \"b\\\"x\",\n  \"time\": \"T\",\n  \"drives\": [\n    " +
                                                     record_json(f) + ",\n    " + record_json(g) + "\n  ]\n}\n");
    EXPECT_EQ(sample_lines({f, g}, "T"), record_json(f, "T") + "\n" + record_json(g, "T") + "\n");
}

TEST(JsonText, TimesInUtc) {
    // Milliseconds are rounded down: 999 of them do not reach the next second, and -1 falls in the
    // last second of 1969, where a division that cuts towards zero would give 1970. The year 2000
    // has a 29 February because it divides by 400.
    struct Case {
        long long ms;
        const char* text;
    } cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {1797760800999, "2026-12-20T10:00:00Z"},
        {951782400000, "2000-02-29T00:00:00Z"},
        {-1, "1969-12-31T23:59:59Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(iso_utc(c.ms), c.text) << c.ms;
}

TEST(CsvText, HeaderQuotingAndDrivesWithoutFigures) {
    // A comma, a quote or a line break puts a field in quotes, and a quote inside is doubled. The
    // break in device stays a bare newline, while rows end in carriage return and newline. F: has
    // empty fields instead of zeros, so it cannot be taken for a drive of no size.
    DriveRecord e = ok_drive('E', 1000, 400);
    e.mount = "/mnt/a,b";
    e.label = "say \"hi\"";
    e.device = "line\nbreak";
    e.has_forecast = true;
    e.growth_per_day = 12.0;
    e.full_in_days = 33.333;
    const DriveRecord f = dead_drive('F', Filesystem::Status::not_ready, "Stale file handle");
    EXPECT_EQ(csv_text({e, f}),
              "letter,mount,device,fstype,label,readonly,status,error,size,free,avail,used,reserved,files,files_free,"
              "growth_per_day,full_in_days,mount_hex,uuid\r\n"
              "E,\"/mnt/a,b\",\"line\nbreak\",ext4,\"say \"\"hi\"\"\",false,ok,,1000,400,400,600,0,0,0,12,33.3,,\r\n"
              "F,/mnt/f,/dev/sdf,ext4,,false,not ready,Stale file handle,,,,,,,,,,,\r\n");
    EXPECT_EQ(csv_text({}).find("\r\n"), csv_text({}).size() - 2); // the header alone
}

// A fleet's records name their host: in JSON beside the mount point, in
// CSV in a column after the others, in the check line as host:mount.
TEST(FleetRecords, TheHostInEveryOutput) {
    DriveRecord a = ok_drive('C', 1000, 50);
    a.host = "web-1";
    a.mount = "/var";
    DriveRecord b = dead_drive('D', Filesystem::Status::not_ready, "target down, last seen 2027-01-03T03:00:00Z");
    b.host = "db";
    b.mount = "/";
    b.letter = 0;
    EXPECT_NE(record_json(a, "").find("\"letter\":\"C\",\"host\":\"web-1\",\"mount\":\"/var\""), std::string::npos);
    EXPECT_EQ(record_json(ok_drive('C', 1, 1), "").find("\"host\""), std::string::npos); // this machine's: none
    const std::string csv = csv_text({a, b});
    // The host column is there because a record has a host; in the CSV test without one the header
    // ends at uuid. It comes last, so the other columns keep their positions.
    EXPECT_EQ(csv.substr(0, csv.find("\r\n")),
              "letter,mount,device,fstype,label,readonly,status,error,size,free,avail,used,reserved,files,files_free,"
              "growth_per_day,full_in_days,mount_hex,uuid,host");
    EXPECT_NE(csv.find("\r\nC,/var,/dev/sdc,ext4,,false,ok,,1000,50,50,950,0,0,0,,,,,web-1\r\n"), std::string::npos);
    EXPECT_NE(csv.find("\r\n,/,/dev/sdd,ext4,,false,not ready,\"target down, last seen 2027-01-03T03:00:00Z\",,,,,,,,,,,,db\r\n"),
              std::string::npos);
    const CheckResult c = check_drives({a, b}, {});
    EXPECT_EQ(c.exit_code, 2);
    // host:mount serves in the message and in the quoted label alike, which keeps the / of one
    // machine apart from the / of another.
    EXPECT_EQ(c.line, "VOLMETER CRITICAL - web-1:/var 95% in use (crit 90%), db:/ not ready (target down, last seen "
                      "2027-01-03T03:00:00Z) | 'web-1:/var'=950B;790;890;0;1000 'db:/'=U\n");
}

TEST(TableText, SizesAsDfHShowsThem) {
    // df -h's own figures: powers of 1024, a tenth below ten, rounded up.
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0"},
        {512, "512"},
        {1023, "1023"},
        {1024, "1.0K"},
        {1025, "1.1K"},
        {10239, "10K"},
        {10137, "9.9K"},
        {1024 * 1024 - 1, "1.0M"},
        {1536ULL << 20, "1.5G"},
        {270553174016ULL, "252G"},
        {77915996160ULL, "73G"},
        {1ULL << 50, "1.0P"},
        {UINT64_MAX, "16E"},
    };
    // Rounding up can change the form. 10137 / 1024 is 9.899 and shows as 9.9K, but 10239 / 1024
    // is 9.999, becomes 10 and loses its tenth. One byte under a megabyte would be 1024K and moves
    // on to 1.0M. The largest 64-bit value has to reach 16E without overflowing.
    for (const auto& [bytes, text] : cases) EXPECT_EQ(human_size(bytes), text) << bytes;
    DriveRecord empty = ok_drive('C', 0, 0);
    // Nothing in use and nothing available leave no share to work out, so the row shows a dash.
    // The check line gives 0% for the same record.
    EXPECT_NE(table_text({empty}, false).find(" -\n"), std::string::npos) << "df's Use% of nothing to fill";
}

// Two mount points that differ only in bytes that are not UTF-8 come out
// alike in the text fields; mount_hex tells them apart, and only they
// carry it. The UUID goes with the record where it is known.
TEST(JsonText, MountPointsThatAreNotUtf8CarryTheirBytes) {
    DriveRecord fd = ok_drive('E', 1000, 400), ff = ok_drive('F', 1000, 400), plain = ok_drive('G', 1000, 400);
    fd.mount = "/media/bad\xfd\xfe";
    ff.mount = "/media/bad\xff\xfe";
    plain.mount = "/media/caf\xC3\xA9 \"x\"";
    fd.uuid = "5e6f3c84-5261-4adf-a516-c2d0a08ea2c6";
    EXPECT_EQ(json_string(fd.mount), json_string(ff.mount));
    // Two small hex digits for each byte of the whole path, not just of the bad ones: 2f is the
    // slash, 6d the m. The result is empty for valid UTF-8, even with an accent or quotes in it,
    // and the JSON then has no such key.
    EXPECT_EQ(mount_hex(fd.mount), "2f6d656469612f626164fdfe");
    EXPECT_EQ(mount_hex(ff.mount), "2f6d656469612f626164fffe");
    EXPECT_EQ(mount_hex(plain.mount), "");
    EXPECT_NE(record_json(fd).find("\"mount\":\"/media/bad\xEF\xBF\xBD\xEF\xBF\xBD\""), std::string::npos);
    EXPECT_NE(record_json(fd).find(R"(,"mount_hex":"2f6d656469612f626164fdfe","device":"/dev/sde",)"
                                   R"("uuid":"5e6f3c84-5261-4adf-a516-c2d0a08ea2c6","fstype")"),
              std::string::npos)
        << record_json(fd);
    EXPECT_EQ(record_json(plain).find("mount_hex"), std::string::npos);
    EXPECT_EQ(record_json(plain).find("uuid"), std::string::npos);
    const std::string csv = csv_text({fd, ff, plain});
    EXPECT_NE(csv.find(",2f6d656469612f626164fdfe,5e6f3c84-5261-4adf-a516-c2d0a08ea2c6\r\n"), std::string::npos) << csv;
    EXPECT_NE(csv.find(",2f6d656469612f626164fffe,\r\n"), std::string::npos) << csv;
    EXPECT_NE(csv.find("G,\"/media/caf\xC3\xA9 \"\"x\"\"\",/dev/sdg,ext4,,false,ok,,1000,400,400,600,0,0,0,,,,\r\n"), std::string::npos)
        << csv;
}

// The forecast metrics only for the drives that have a forecast.
TEST(PrometheusText, GrowthAndFullInWhereThereIsAForecast) {
    DriveRecord c = ok_drive('C', 4096000, 1024000), d = ok_drive('D', 4096000, 1024000), e = ok_drive('E', 1000, 10);
    c.has_forecast = d.has_forecast = e.has_forecast = true;
    c.growth_per_day = 1048576.4;
    // Becomes seconds in the metric: 12.5 * 86400 = 1080000.
    c.full_in_days = 12.5;
    d.growth_per_day = -2000.0; // shrinking: no full_in
    const std::string text = prometheus_text({c, d, e}, 0.1);
    const std::string lc = R"({mountpoint="/mnt/c",device="/dev/sdc",fstype="ext4"})";
    const std::string ld = R"({mountpoint="/mnt/d",device="/dev/sdd",fstype="ext4"})";
    // The text looked for runs on to the HELP line of the next metric, so it also proves that
    // nothing stands between: E:, whose forecast has no values, adds no growth sample, and in the
    // next check D: adds no full_in sample.
    EXPECT_NE(text.find("# TYPE volmeter_filesystem_growth_bytes_per_day gauge\nvolmeter_filesystem_growth_bytes_per_day" + lc +
                        " 1048576\nvolmeter_filesystem_growth_bytes_per_day" + ld + " -2000\n# HELP volmeter_filesystem_full_in_seconds "),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("# TYPE volmeter_filesystem_full_in_seconds gauge\nvolmeter_filesystem_full_in_seconds" + lc +
                        " 1080000\n# HELP volmeter_filesystem_info"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("mountpoint=\"/mnt/e\"} -"), std::string::npos);
    const std::string none = prometheus_text({ok_drive('C', 1000, 10)}, 0.1);
    EXPECT_EQ(none.find("growth_bytes_per_day"), std::string::npos);
    EXPECT_EQ(none.find("full_in_seconds"), std::string::npos);
}

TEST(PrometheusText, MetricsOncePerNameLabelsEscaped) {
    DriveRecord c = ok_drive('C', 4096000, 1024000);
    c.free = 2048000;
    c.files = 100;
    c.files_free = 90;
    // Holds a quote, a backslash before the letter n, and a real newline. Label values escape all
    // three, and the backslash has to be doubled without touching the escapes made for the other
    // two.
    c.mount = "/mnt/we\"ird\\na\nme";
    DriveRecord d = dead_drive('D', Filesystem::Status::timeout);
    d.device = "srv:/export";
    d.fstype = "nfs";
    // Series named as node_exporter names them; the letter and the label
    // apart, in an info metric (D: has no letter this time).
    d.letter = 0;
    c.label = "My \"Disk\"";
    const std::string lc = R"({mountpoint="/mnt/we\"ird\\na\nme",device="/dev/sdc",fstype="ext4"})";
    const std::string ld = R"({mountpoint="/mnt/d",device="srv:/export",fstype="nfs"})";
    // One metric as the text format wants it: HELP and TYPE once, then the samples of all its
    // drives together, so the writer goes metric by metric and not drive by drive.
    const auto block = [](const std::string& name, const std::string& help, const std::string& samples) {
        return "# HELP " + name + " " + help + "\n# TYPE " + name + " gauge\n" + samples;
    };
    // Compared whole, so the order of the metrics counts too. D: timed out and appears just in
    // device_error and info; a size of 0 for it would look like a real reading.
    const std::string want =
        block("volmeter_filesystem_size_bytes", "Filesystem size in bytes (blocks times fragment size).",
              "volmeter_filesystem_size_bytes" + lc + " 4096000\n") +
        block("volmeter_filesystem_free_bytes", "Filesystem free space in bytes, the root reserve included.",
              "volmeter_filesystem_free_bytes" + lc + " 2048000\n") +
        block("volmeter_filesystem_avail_bytes", "Filesystem space available to ordinary users in bytes.",
              "volmeter_filesystem_avail_bytes" + lc + " 1024000\n") +
        block("volmeter_filesystem_files", "Filesystem total file nodes.", "volmeter_filesystem_files" + lc + " 100\n") +
        block("volmeter_filesystem_files_free", "Filesystem free file nodes.", "volmeter_filesystem_files_free" + lc + " 90\n") +
        block("volmeter_filesystem_readonly", "Filesystem read-only status (1 read-only).",
              "volmeter_filesystem_readonly" + lc + " 0\n") +
        block("volmeter_filesystem_device_error", "Whether the filesystem failed to answer, or answered too late (1).",
              "volmeter_filesystem_device_error" + lc + " 0\nvolmeter_filesystem_device_error" + ld + " 1\n") +
        block("volmeter_filesystem_info", "The drive letter (empty for none) and the volume label of a filesystem.",
              R"(volmeter_filesystem_info{mountpoint="/mnt/we\"ird\\na\nme",letter="C",label="My \"Disk\""} 1)" "\n"
              R"(volmeter_filesystem_info{mountpoint="/mnt/d",letter="",label=""} 1)" "\n") +
        block("volmeter_survey_duration_seconds", "Time the survey of the drives took.",
              "volmeter_survey_duration_seconds 0.125000\n");
    EXPECT_EQ(prometheus_text({c, d}, 0.125), want);
    // Microseconds: a survey of a millisecond is not 0.000.
    EXPECT_NE(prometheus_text({}, 0.000417).find("volmeter_survey_duration_seconds 0.000417\n"), std::string::npos);
    EXPECT_EQ(prometheus_text({}, 0).find("volmeter_filesystem_size_bytes{"), std::string::npos);
}

TEST(CheckLine, StatesAndExitCodesByFillLevelAndThresholds) {
    // The share is used / (used + avail). In the reserve case 1000 - 250 = 750 bytes are in use
    // and 200 available, and 750 / 950 is 78.9%, shown as 79%. The thresholds in bytes are one
    // percent lower and cut down: 79% of 950 is 750.5, so 750, and 89% gives 845. With 791 of 1000
    // the share rounds up to 80 and 791 is above 790, so the message and the data agree.
    struct Case {
        const char* what;
        std::vector<DriveRecord> drives;
        // In order the warning percent, the critical percent and the days until full, where -1
        // turns the check of the days off. {} means 80 and 90 percent.
        CheckLimits limits;
        // The codes monitoring plugins use: 0 OK, 1 warning, 2 critical, 3 unknown. The worst
        // drive decides, and an empty list is unknown, not OK.
        int exit_code;
        // Written without its newline, which the loop adds. After the bar come the value, both
        // thresholds, the minimum 0 and the size as maximum; U stands for a drive without a value.
        // In the case of terabytes a double would lose the last digits, and the bytes in use times
        // 100 do not fit in 64 bits.
        std::string line;
    } cases[] = {
        // The share in use is df's Use%, of what an ordinary user can fill,
        // rounded up; the thresholds in the performance data are the most
        // that may be in use below them.
        {"all below the defaults", {ok_drive('C', 1000, 600), ok_drive('D', 2000, 1000)}, {}, 0,
         "VOLMETER OK - /mnt/c 40%, /mnt/d 50% in use | '/mnt/c'=400B;790;890;0;1000 '/mnt/d'=1000B;1580;1780;0;2000"},
        {"79 % exactly stays below the warning", {ok_drive('C', 1000, 210)}, {}, 0,
         "VOLMETER OK - /mnt/c 79% in use | '/mnt/c'=790B;790;890;0;1000"},
        {"a byte more rounds up to the warning", {ok_drive('C', 1000, 209)}, {}, 1,
         "VOLMETER WARNING - /mnt/c 80% in use (warn 80%) | '/mnt/c'=791B;790;890;0;1000"},
        {"exactly at the warning", {ok_drive('C', 1000, 200)}, {}, 1,
         "VOLMETER WARNING - /mnt/c 80% in use (warn 80%) | '/mnt/c'=800B;790;890;0;1000"},
        {"exactly at the critical", {ok_drive('C', 1000, 100)}, {}, 2,
         "VOLMETER CRITICAL - /mnt/c 90% in use (crit 90%) | '/mnt/c'=900B;790;890;0;1000"},
        {"full", {ok_drive('C', 1000, 0)}, {}, 2, "VOLMETER CRITICAL - /mnt/c 100% in use (crit 90%) | '/mnt/c'=1000B;790;890;0;1000"},
        {"a root reserve is neither in use nor free", {reserved_drive('C', 1000, 250, 200)}, {}, 0,
         "VOLMETER OK - /mnt/c 79% in use | '/mnt/c'=750B;750;845;0;1000"},
        {"thresholds of one's own", {ok_drive('C', 1000, 600), ok_drive('D', 1000, 400)}, {50, 70, -1}, 1,
         "VOLMETER WARNING - /mnt/d 60% in use (warn 50%) | '/mnt/c'=400B;490;690;0;1000 '/mnt/d'=600B;490;690;0;1000"},
        {"critical and warning together", {ok_drive('C', 1000, 50), ok_drive('D', 1000, 150)}, {}, 2,
         "VOLMETER CRITICAL - /mnt/c 95% in use (crit 90%), /mnt/d 85% in use (warn 80%) | '/mnt/c'=950B;790;890;0;1000 '/mnt/d'=850B;790;890;0;1000"},
        {"a drive that did not answer", {ok_drive('C', 1000, 900), dead_drive('D', Filesystem::Status::timeout)}, {}, 2,
         "VOLMETER CRITICAL - /mnt/d timeout | '/mnt/c'=100B;790;890;0;1000 '/mnt/d'=U"},
        {"not ready with its reason", {dead_drive('E', Filesystem::Status::not_ready, "Input/output error")}, {}, 2,
         "VOLMETER CRITICAL - /mnt/e not ready (Input/output error) | '/mnt/e'=U"},
        {"warn at 0 warns everything", {ok_drive('C', 1000, 1000)}, {0, 100, -1}, 1,
         "VOLMETER WARNING - /mnt/c 0% in use (warn 0%) | '/mnt/c'=0B;0;990;0;1000"},
        {"crit at 100: 99 % is not", {ok_drive('C', 1000, 10)}, {100, 100, -1}, 0,
         "VOLMETER OK - /mnt/c 99% in use | '/mnt/c'=990B;990;990;0;1000"},
        {"crit at 100: anything above 99 % is", {ok_drive('C', 1000, 1)}, {100, 100, -1}, 2,
         "VOLMETER CRITICAL - /mnt/c 100% in use (crit 100%) | '/mnt/c'=999B;990;990;0;1000"},
        {"a filesystem of no size", {ok_drive('C', 0, 0)}, {}, 0, "VOLMETER OK - /mnt/c 0% in use | '/mnt/c'=0B;0;0;0;0"},
        {"no drive at all", {}, {}, 3, "VOLMETER UNKNOWN - no drive in the range"},
        {"terabytes stay exact", {ok_drive('C', 18000000000000000000ULL, 1800000000000000001ULL)}, {}, 2,
         "VOLMETER CRITICAL - /mnt/c 90% in use (crit 90%) | '/mnt/c'=16199999999999999999B;14220000000000000000;"
         "16020000000000000000;0;18000000000000000000"},
    };
    for (const auto& c : cases) {
        const CheckResult r = check_drives(c.drives, c.limits);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.what;
        EXPECT_EQ(r.line, c.line + "\n") << c.what;
    }
}

TEST(CheckLine, DaysUntilFullWarnWhenAsked) {
    DriveRecord c = ok_drive('C', 1000, 500);
    c.has_forecast = true;
    // Half full, so the percentages stay quiet and the days alone can raise the code. 4.6 is past
    // a limit of 4 and within one of 5; the message cuts it to 4 and does not round it to 5.
    c.full_in_days = 4.6;
    EXPECT_EQ(check_drives({c}, {80, 90, -1}).exit_code, 0);
    EXPECT_EQ(check_drives({c}, {80, 90, 4}).exit_code, 0);
    const CheckResult r = check_drives({c}, {80, 90, 5});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.line, "VOLMETER WARNING - /mnt/c full in about 4 days (warn 5) | '/mnt/c'=500B;790;890;0;1000\n");
    c.full_in_days.reset(); // not filling, or not enough history
    EXPECT_EQ(check_drives({c}, {80, 90, 36500}).exit_code, 0);
}

TEST(CheckLine, ABarInADeviceTextCannotStartThePerformanceData) {
    const CheckResult r = check_drives({dead_drive('D', Filesystem::Status::not_ready, "odd | text")}, {});
    // Readers split the line at the bar, so the one in the error text becomes a space; with the
    // spaces around it that makes three.
    EXPECT_EQ(r.line, "VOLMETER CRITICAL - /mnt/d not ready (odd   text) | '/mnt/d'=U\n");
    // A mount point's quote is doubled in its label, "=" and "|" cannot end it.
    DriveRecord odd = ok_drive('E', 1000, 600);
    odd.mount = "/mnt/it's=a|b";
    // The message keeps the quote and the = and turns the bar into a space. The label is stricter:
    // its quote is doubled, and = and the bar become underscores, since = follows the end of a
    // label.
    EXPECT_EQ(check_drives({odd}, {}).line, "VOLMETER OK - /mnt/it's=a b 40% in use | '/mnt/it''s_a_b'=400B;790;890;0;1000\n");
}

} // namespace
} // namespace vm
