// hdxpoll refusing bad input with a clear message and exit code 2: tag files
// with each kind of mistake, a device that does not exist, a missing or wrong
// driver library, and command-line mistakes.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "hdxpoll_process.h"

namespace {

using hdxpoll_test::HostRun;
using hdxpoll_test::RunHost;

using hdxpoll_test::Text;

// One row of the table of faulty tag files. The test writes content to a file, has hdxpoll poll
// with it, and looks for the fragments in the error output. To add a case, add a row; the test
// body needs no change.
struct BadTagFile {
    // Serves as the file name, the end of the test's name and the label in a failure, so no_tags
    // becomes no_tags.json. GoogleTest takes only letters, digits and underscores here, and the
    // names within a table must be unique.
    const char *name;
    // The file's exact text, up to the terminating zero. Several rows sit just past a limit. Area
    // 10 starts at 200 and holds 261 values, so its last address is 460, and a count of 2 from
    // there would need 461. Area 12 has registers 0 to 7, so a float at 7 would need register 8.
    // The unquoted address 9223372036854775808 is 2^63, one more than a signed 64-bit integer can
    // hold, and the message must still repeat its digits as they were written.
    const char *content;
    // Each fragment is searched for on its own, in no fixed order, so a row can leave out parts of
    // the message that it does not care about. Rows that begin with the tag's number and name also
    // pin down how the faulty tag is identified, as in duplicate_name, where the second tag is
    // blamed and not the first.
    QStringList says;  // fragments the message must hold
};
// GoogleTest finds this overload through the argument's namespace, so it must stay in the same
// namespace as BadTagFile. Without it a failure would show the row as raw bytes instead of by its
// name.
void PrintTo(const BadTagFile &c, std::ostream *os) {
    *os << c.name;
}

// A good tag around the mistake keeps each row to one fault.
const BadTagFile kBadTagFiles[] = {
    {"not_json",
     R"({"tags": [ {"name": "a", "area": 5,, ]})",
     {QStringLiteral("not valid JSON at line 1, column")}},
    {"top_level_array", R"([1, 2])", {QStringLiteral("top level is not an object")}},
    {"no_tags", R"({"line": {"baud": 9600}})", {QStringLiteral("field \"tags\": missing")}},
    {"tags_not_array",
     R"({"tags": {"name": "a"}})",
     {QStringLiteral("field \"tags\": an object is not an array")}},
    {"tag_not_object", R"({"tags": [5]})", {QStringLiteral("tag 1: 5 is not an object")}},
    {"tag_without_name",
     R"({"tags": [{"area": 5, "address": "1"}]})",
     {QStringLiteral("tag 1: field \"name\": missing")}},
    {"duplicate_name",
     R"({"tags": [{"name": "a", "area": 5, "address": "1"}, {"name": "a", "area": 5, "address": "2"}]})",
     {QStringLiteral("tag 2 \"a\": field \"name\": \"a\" is already the name of an earlier tag")}},
    {"unknown_field",
     R"({"tags": [{"name": "a", "area": 5, "adress": "1"}]})",
     {QStringLiteral("tag 1 \"a\": field \"adress\": unknown field")}},
    {"area_missing",
     R"({"tags": [{"name": "a", "address": "1"}]})",
     {QStringLiteral("tag 1 \"a\": field \"area\": missing")}},
    {"area_out_of_range",
     R"({"tags": [{"name": "a", "area": 14, "address": "1"}]})",
     {QStringLiteral("field \"area\": 14 is outside 0 to 13")}},
    {"area_as_text",
     R"({"tags": [{"name": "a", "area": "5", "address": "1"}]})",
     {QStringLiteral("field \"area\": \"5\" is not a whole number")}},
    {"address_missing",
     R"({"tags": [{"name": "a", "area": 5}]})",
     {QStringLiteral("field \"address\": missing")}},
    {"octal_address",
     R"({"tags": [{"name": "a", "area": 1, "address": "8"}]})",
     {QStringLiteral(
         "field \"address\": \"8\" is no address in area 1, which takes an octal number")}},
    {"area10_below_200",
     R"({"tags": [{"name": "a", "area": 10, "address": "199"}]})",
     {QStringLiteral(
         "\"199\" is no address in area 10, which takes a decimal number of 200 or more")}},
    {"address_past_a_64_bit_integer",
     R"({"tags": [{"name": "a", "area": 5, "address": 9223372036854775808}]})",
     {QStringLiteral("field \"address\": \"9223372036854775808\" is no address in area 5")}},
    {"address_negative_past_a_64_bit_integer",
     R"({"tags": [{"name": "a", "area": 5, "address": -18446744073709551616}]})",
     {QStringLiteral("\"-18446744073709551616\" is no address in area 5")}},
    {"address_not_number",
     R"({"tags": [{"name": "a", "area": 5, "address": "0x10"}]})",
     {QStringLiteral("\"0x10\" is no address in area 5")}},
    {"unknown_display",
     R"({"tags": [{"name": "a", "area": 5, "address": "1", "display": "s128"}]})",
     {QStringLiteral("field \"display\": \"s128\" is not one of bit, s16, u16, s32, u32, float, "
                     "s64, u64, double, string, bcd16, bcd32")}},
    {"bit_display_on_registers",
     R"({"tags": [{"name": "a", "area": 5, "address": "1", "display": "bit"}]})",
     {QStringLiteral("\"bit\" cannot show register area 5")}},
    {"word_display_on_bits",
     R"({"tags": [{"name": "a", "area": 2, "address": "1", "display": "u16"}]})",
     {QStringLiteral("\"u16\" cannot show bit area 2")}},
    {"s16_on_area10",
     R"({"tags": [{"name": "a", "area": 10, "address": "200", "display": "s16"}]})",
     {QStringLiteral("cannot show area 10, whose values are 32 bits")}},
    {"count_zero",
     R"({"tags": [{"name": "a", "area": 5, "address": "1", "count": 0}]})",
     {QStringLiteral("field \"count\": 0 is outside 1 to 2000")}},
    {"count_past_area_end",
     R"({"tags": [{"name": "a", "area": 10, "address": "460", "count": 2}]})",
     {QStringLiteral(
         "field \"count\": 2 values from address 460 go past the end of area 10 (261 values)")}},
    {"wide_display_past_area_end",
     R"({"tags": [{"name": "a", "area": 12, "address": "7", "display": "float"}]})",
     {QStringLiteral("go past the end of area 12 (8 registers)")}},
    {"station_out_of_range",
     R"({"driver": {"multiStation": true}, "tags": [{"name": "a", "area": 5, "address": "1", "station": 300}]})",
     {QStringLiteral("field \"station\": 300 is outside 0 to 247")}},
    {"station_zero",
     R"({"driver": {"multiStation": true}, "tags": [{"name": "a", "area": 5, "address": "1", "station": 0}]})",
     {QStringLiteral("field \"station\": station 0 is the broadcast address and answers no read")}},
    {"second_station_without_multi",
     R"({"driver": {"defaultStation": 1}, "tags": [{"name": "a", "area": 5, "address": "1", "station": 2}]})",
     {QStringLiteral("field \"station\": 2 differs from driver.defaultStation 1, and "
                     "driver.multiStation is off")}},
    {"bad_parity",
     R"({"line": {"parity": "mark"}, "tags": []})",
     {QStringLiteral("field \"line.parity\": \"mark\" is not one of none, even, odd")}},
    {"bad_baud",
     R"({"line": {"baud": -1}, "tags": []})",
     {QStringLiteral("field \"line.baud\": -1 is outside 50 to 4000000")}},
    {"bad_stop_bits",
     R"({"line": {"stopBits": 1.5}, "tags": []})",
     {QStringLiteral("field \"line.stopBits\": 1.5 is not a whole number")}},
    {"unknown_line_field",
     R"({"line": {"speed": 9600}, "tags": []})",
     {QStringLiteral("field \"line.speed\": unknown field")}},
    {"max_units_zero",
     R"({"driver": {"maxUnitsPerRequest": 0}, "tags": []})",
     {QStringLiteral("field \"driver.maxUnitsPerRequest\": 0 is outside 1 to 62")}},
    {"multi_station_as_text",
     R"({"driver": {"multiStation": "yes"}, "tags": []})",
     {QStringLiteral("field \"driver.multiStation\": \"yes\" is not true or false")}},
};

// Holds no state of its own; it ties the test body below to the rows given by the instantiation,
// and each row runs as a separate test with a fresh fixture object.
class BadTagFileRefused : public ::testing::TestWithParam<BadTagFile> {};

// The device is /dev/null, yet the expected text concerns the tag file alone. A run that
// complained about the device instead would fail the fragment check, so the test also requires
// that a fault in the tag file is what gets reported.
TEST_P(BadTagFileRefused, NamesTheFileTheTagTheFieldAndTheFault) {
    const BadTagFile &c = GetParam();
    // A file name taken from the row keeps the cases apart in the directory that TempFile shares
    // between calls, and makes the path in a failure message point to the row.
    const QString path =
        hdxpoll_test::TempFile(QString::fromLatin1(c.name) + QStringLiteral(".json"), c.content);
    // The single cycle puts a bound on the run: should a faulty file be accepted by mistake, the
    // poll has a set end and need not last until RunHost's default limit of 20000 ms.
    const HostRun run =
        RunHost({QStringLiteral("poll"), QStringLiteral("--tags"), path, QStringLiteral("--device"),
                 QStringLiteral("/dev/null"), QStringLiteral("--cycles"), QStringLiteral("1")});
    // Code 2 tells a refusal from the other outcomes: 1 stands for a request given up, and RunHost
    // reports -1 for a crash, a timeout or a program that did not start.
    EXPECT_EQ(run.exitCode, 2);
    // The message must carry the path just as it was given on the command line, followed by a
    // colon and a space.
    EXPECT_TRUE(run.err.contains(path + QStringLiteral(": "))) << Text(run.err);
    // EXPECT rather than ASSERT lets the loop go on after a miss, so one run reports all the
    // fragments that are absent, each with the full error text.
    for (const QString &fragment : c.says) EXPECT_TRUE(run.err.contains(fragment)) << Text(run.err);
    // The refusal belongs on standard error; whoever reads values from standard output must not
    // find anything there that could be taken for a result.
    EXPECT_TRUE(run.out.isEmpty()) << Text(run.out);
}

// ValuesIn takes the whole array, so a new row becomes a test without further registration.
INSTANTIATE_TEST_SUITE_P(Mistakes, BadTagFileRefused, ::testing::ValuesIn(kBadTagFiles),
                         [](const ::testing::TestParamInfo<BadTagFile> &info) {
                             // Replaces GoogleTest's default numbering of the cases. A test is
                             // then called by its row, as in
                             // Mistakes/BadTagFileRefused.NamesTheFileTheTagTheFieldAndTheFault/bad_baud,
                             // and its name does not shift when rows are inserted above it.
                             return std::string(info.param.name);
                         });

// One row of the table of faulty command lines. Unlike BadTagFile it brings the complete argument
// list, because here the mistake lies in the call itself, and it looks for a single fragment.
struct BadCall {
    // Bound by the same naming rules as the name in BadTagFile, though no file is called after it.
    const char *name;
    // Everything after the program name, one entry per argument. QProcess passes the list on
    // without a shell, so spaces and leading dashes arrive unchanged and need no quoting.
    QStringList arguments;
    // The limits in these texts decide which value a row uses. 40000 fits u16 but exceeds the s16
    // maximum of 32767, so that row must pass --display s16. 2147483648 is 2^31, one more than s32
    // holds, and its row names no display because area 10 falls back to s32. 1e39 lies beyond the
    // largest float, about 3.4e38. A 9 is not an octal digit, which makes it no address in area 1.
    QString says;
};
// The counterpart for BadCall; overload resolution picks it by the row's type.
void PrintTo(const BadCall &c, std::ostream *os) {
    *os << c.name;
}

// Set up before main runs and ahead of kBadCalls, whose rows copy it, since objects in one source
// file are initialised from top to bottom. That works without a QCoreApplication because
// ExampleFile merely joins two strings.
const QString kPanelTags = hdxpoll_test::ExampleFile(QStringLiteral("panel.json"));

// The rows rely on some things about the machine: no device called ttyHDXPOLL_NONE and no
// /nonexistent directory may exist. A missing directory makes the trace file impossible to create
// even for root, which a mere permission bit would not. The two library rows differ on purpose:
// one path does not exist, while HDXPOLL_NOT_A_DRIVER, set by the build, must name a library that
// can be examined but lacks the four exports.
const BadCall kBadCalls[] = {
    {"missing_device",
     {QStringLiteral("poll"), QStringLiteral("--tags"), kPanelTags, QStringLiteral("--device"),
      QStringLiteral("/dev/ttyHDXPOLL_NONE")},
     QStringLiteral("cannot open serial device /dev/ttyHDXPOLL_NONE")},
    {"missing_tag_file",
     {QStringLiteral("poll"), QStringLiteral("--tags"), QStringLiteral("/nonexistent/tags.json")},
     QStringLiteral("/nonexistent/tags.json: cannot be read")},
    {"poll_without_tags",
     {QStringLiteral("poll"), QStringLiteral("--device"), QStringLiteral("/dev/null")},
     QStringLiteral("poll needs a tag file")},
    {"no_device",
     {QStringLiteral("read"), QStringLiteral("5"), QStringLiteral("1")},
     QStringLiteral("no serial device given")},
    {"missing_library",
     {QStringLiteral("poll"), QStringLiteral("--library"),
      QStringLiteral("/nonexistent/libNR_HdxSeries.so")},
     QStringLiteral("driver library /nonexistent/libNR_HdxSeries.so does not exist")},
    {"library_without_exports",
     {QStringLiteral("poll"), QStringLiteral("--library"), QStringLiteral(HDXPOLL_NOT_A_DRIVER)},
     QStringLiteral(
         "lacks the exports RegistCallBackFuncIntf, QueryFinishFlag, ComCommunication, DataCom")},
    {"unknown_command", {QStringLiteral("listen")}, QStringLiteral("unknown command \"listen\"")},
    {"write_read_only_area",
     {QStringLiteral("write"), QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("1"),
      QStringLiteral("--device"), QStringLiteral("/dev/null")},
     QStringLiteral("area 0 is read-only")},
    {"write_read_only_word_area",
     {QStringLiteral("write"), QStringLiteral("8"), QStringLiteral("1"), QStringLiteral("1"),
      QStringLiteral("--device"), QStringLiteral("/dev/null")},
     QStringLiteral("area 8 is read-only")},
    {"read_area_past_13",
     {QStringLiteral("read"), QStringLiteral("14"), QStringLiteral("1"), QStringLiteral("--device"),
      QStringLiteral("/dev/null")},
     QStringLiteral("area \"14\" is not an area number from 0 to 13")},
    {"write_word_too_large",
     {QStringLiteral("write"), QStringLiteral("5"), QStringLiteral("1"), QStringLiteral("70000"),
      QStringLiteral("--device"), QStringLiteral("/dev/null")},
     QStringLiteral("value \"70000\" is outside the u16 range, 0 to 65535")},
    {"write_bit_not_bit",
     {QStringLiteral("write"), QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("2"),
      QStringLiteral("--device"), QStringLiteral("/dev/null")},
     QStringLiteral("value \"2\" is not a bit (0 or 1)")},
    {"read_bad_octal",
     {QStringLiteral("read"), QStringLiteral("1"), QStringLiteral("9"), QStringLiteral("--device"),
      QStringLiteral("/dev/null")},
     QStringLiteral("\"9\" is no address in area 1")},
    {"read_broadcast",
     {QStringLiteral("read"), QStringLiteral("5"), QStringLiteral("1"), QStringLiteral("--station"),
      QStringLiteral("0"), QStringLiteral("--device"), QStringLiteral("/dev/null")},
     QStringLiteral("station 0 is the broadcast address and answers no read")},
    {"bad_interval",
     {QStringLiteral("poll"), QStringLiteral("--tags"), kPanelTags, QStringLiteral("--interval"),
      QStringLiteral("-5")},
     QStringLiteral("--interval -5: not a whole number from 0 to 86400000")},
    {"bad_delay",
     {QStringLiteral("read"), QStringLiteral("5"), QStringLiteral("1"), QStringLiteral("--delay"),
      QStringLiteral("x"), QStringLiteral("--device"), QStringLiteral("/dev/null")},
     QStringLiteral("--delay x: not a whole number from 0 to 60000")},
    {"trace_file_not_writable",
     {QStringLiteral("read"), QStringLiteral("5"), QStringLiteral("1"),
      QStringLiteral("--trace-file"), QStringLiteral("/nonexistent/dir/trace.txt"),
      QStringLiteral("--device"), QStringLiteral("/dev/null")},
     QStringLiteral("--trace-file /nonexistent/dir/trace.txt: cannot write it")},
    // Each value is checked against its display's range.
    {"write_u16_negative",
     {QStringLiteral("write"), QStringLiteral("5"), QStringLiteral("1"), QStringLiteral("-1"),
      QStringLiteral("--device"), QStringLiteral("/dev/null")},
     QStringLiteral("value \"-1\" is outside the u16 range, 0 to 65535")},
    {"write_s16_too_large",
     {QStringLiteral("write"), QStringLiteral("5"), QStringLiteral("1"), QStringLiteral("40000"),
      QStringLiteral("--display"), QStringLiteral("s16"), QStringLiteral("--device"),
      QStringLiteral("/dev/null")},
     QStringLiteral("value \"40000\" is outside the s16 range, -32768 to 32767")},
    {"write_u32_negative",
     {QStringLiteral("write"), QStringLiteral("10"), QStringLiteral("200"), QStringLiteral("-1"),
      QStringLiteral("--display"), QStringLiteral("u32"), QStringLiteral("--device"),
      QStringLiteral("/dev/null")},
     QStringLiteral("value \"-1\" is outside the u32 range, 0 to 4294967295")},
    {"write_s32_past_its_top",
     {QStringLiteral("write"), QStringLiteral("10"), QStringLiteral("200"),
      QStringLiteral("2147483648"), QStringLiteral("--device"), QStringLiteral("/dev/null")},
     QStringLiteral("value \"2147483648\" is outside the s32 range, -2147483648 to 2147483647")},
    {"write_float_past_its_range",
     {QStringLiteral("write"), QStringLiteral("5"), QStringLiteral("214"), QStringLiteral("1e39"),
      QStringLiteral("--display"), QStringLiteral("float"), QStringLiteral("--device"),
      QStringLiteral("/dev/null")},
     QStringLiteral("value \"1e39\" is outside the float range")},
    {"write_float_not_a_number",
     {QStringLiteral("write"), QStringLiteral("5"), QStringLiteral("214"), QStringLiteral("1.5.2"),
      QStringLiteral("--display"), QStringLiteral("float"), QStringLiteral("--device"),
      QStringLiteral("/dev/null")},
     QStringLiteral("value \"1.5.2\" is not a number")},
    // After the address a value is a value, whatever its first character.
    {"write_dash_v_is_a_value",
     {QStringLiteral("write"), QStringLiteral("5"), QStringLiteral("220"), QStringLiteral("-v"),
      QStringLiteral("--device"), QStringLiteral("/dev/null")},
     QStringLiteral("value \"-v\" is not a whole number")},
    {"read_negative_count",
     {QStringLiteral("read"), QStringLiteral("5"), QStringLiteral("1"), QStringLiteral("-3"),
      QStringLiteral("--device"), QStringLiteral("/dev/null")},
     QStringLiteral("count \"-3\" is not a whole number from 1 to 2000")},
    // An option that does not apply is refused with the reason.
    {"read_with_a_log",
     {QStringLiteral("read"), QStringLiteral("5"), QStringLiteral("1"), QStringLiteral("--log"),
      QStringLiteral("x.csv"), QStringLiteral("--device"), QStringLiteral("/dev/null")},
     QStringLiteral("--log applies to poll only, not to read")},
    {"write_with_cycles",
     {QStringLiteral("write"), QStringLiteral("5"), QStringLiteral("1"), QStringLiteral("7"),
      QStringLiteral("--cycles"), QStringLiteral("3"), QStringLiteral("--device"),
      QStringLiteral("/dev/null")},
     QStringLiteral("--cycles applies to poll only, not to write")},
    {"poll_with_a_station",
     {QStringLiteral("poll"), QStringLiteral("--tags"), kPanelTags, QStringLiteral("--station"),
      QStringLiteral("2"), QStringLiteral("--device"), QStringLiteral("/dev/null")},
     QStringLiteral("--station applies to read and write only, not to poll")},
    {"write_with_a_format",
     {QStringLiteral("write"), QStringLiteral("5"), QStringLiteral("1"), QStringLiteral("7"),
      QStringLiteral("--format"), QStringLiteral("hex"), QStringLiteral("--device"),
      QStringLiteral("/dev/null")},
     QStringLiteral("--format applies to read only, not to write")},
    {"device_and_simulate",
     {QStringLiteral("poll"), QStringLiteral("--simulate"), QStringLiteral("--device"),
      QStringLiteral("/dev/null")},
     QStringLiteral("--device and --simulate exclude each other")},
    {"json_and_plain",
     {QStringLiteral("poll"), QStringLiteral("--tags"), kPanelTags, QStringLiteral("--json"),
      QStringLiteral("--plain"), QStringLiteral("--device"), QStringLiteral("/dev/null")},
     QStringLiteral("--json and --plain exclude each other")},
    {"simulator_options_without_simulate",
     {QStringLiteral("read"), QStringLiteral("5"), QStringLiteral("1"),
      QStringLiteral("--sim-option=--drop"), QStringLiteral("--device"),
      QStringLiteral("/dev/null")},
     QStringLiteral("--sim-option applies with --simulate only")},
    // A bare name is looked for as given, then in /dev; the message says where.
    {"device_name_tried_here_and_in_dev",
     {QStringLiteral("read"), QStringLiteral("5"), QStringLiteral("1"), QStringLiteral("--device"),
      QStringLiteral("ttyHDXPOLL_NONE")},
     QStringLiteral("cannot open serial device ttyHDXPOLL_NONE (tried ./ttyHDXPOLL_NONE, "
                    "/dev/ttyHDXPOLL_NONE): ")},
    {"bad_retry_limit",
     {QStringLiteral("poll"), QStringLiteral("--tags"), kPanelTags, QStringLiteral("--retry-limit"),
      QStringLiteral("-1")},
     QStringLiteral("--retry-limit -1: not a whole number from 0 to 100")},
};

// A separate fixture type is needed because a parameterised suite has one parameter type, and this
// one takes BadCall.
class BadCallRefused : public ::testing::TestWithParam<BadCall> {};

// Covers mistakes found at different stages, from an unknown command to a device that cannot be
// opened, with one set of checks: exit code, message and silence on standard output.
TEST_P(BadCallRefused, SaysWhatIsWrong) {
    // No working directory is given, so the child inherits that of the test, and relative names
    // such as ttyHDXPOLL_NONE are looked up from there.
    const HostRun run = RunHost(GetParam().arguments);
    // A device that cannot be opened counts as refused input as well. Code 1 would claim that a
    // request had been sent and given up.
    EXPECT_EQ(run.exitCode, 2);
    // A substring is enough, which lets a row stop before text that comes from the system. The row
    // device_name_tried_here_and_in_dev ends at the colon, so the reason that follows is left
    // unchecked.
    EXPECT_TRUE(run.err.contains(GetParam().says)) << Text(run.err);
    // This matters most for write_dash_v_is_a_value: if -v were taken for an option instead of a
    // value, its output could appear here.
    EXPECT_TRUE(run.out.isEmpty()) << "nothing done, no version printed: " << Text(run.out);
}

// The prefix Mistakes may be used again because the suite's name is part of the full test name,
// which keeps the two sets apart.
INSTANTIATE_TEST_SUITE_P(Mistakes, BadCallRefused, ::testing::ValuesIn(kBadCalls),
                         [](const ::testing::TestParamInfo<BadCall> &info) {
                             return std::string(info.param.name);
                         });

// --help tells what a new user needs before the first run: the exit codes,
// the defaults and the areas with their Modbus addresses; --version answers.
TEST(HelpAndVersion, SayWhatTheProgramIs) {
    // Given without a command, tag file or device, so help has to work before anything is
    // configured.
    const HostRun help = RunHost({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    // The fragments include whole table rows, and their spacing counts: changing a column's width
    // in the help text means changing them here too. The addresses appear in both notations, 60200
    // being 0xEB28 and 40000 being 0x9C40.
    for (const char *fragment :
         {"Exit codes:", "  1  a request given up", "  2  input refused", "(default 200)",
          "(default 32)", "--trace-file", "--interval", "--rs485",
          "    10  32-bit   200 and up   60200 (0xEB28)",
          "     5  16-bit   decimal      40000 (0x9C40)",
          "     0  bit      octal        0 (0x0000)                      1   none"}) {
        // The missing fragment is printed ahead of the full help text, since the loop alone would
        // not show which one failed.
        EXPECT_TRUE(help.out.contains(QLatin1String(fragment))) << fragment << Text(help.out);
    }
    const HostRun version = RunHost({QStringLiteral("--version")});
    EXPECT_EQ(version.exitCode, 0);
    // Without the multiline option, ^ matches only at the very start, so a warning or banner
    // before the name fails the test. Three numbers joined by dots are required, but not
    // particular ones, so a new release needs no change here.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^hdxpoll \\d+\\.\\d+\\.\\d+\n$"))
                    .match(version.out)
                    .hasMatch())
        << Text(version.out);
}

}  // namespace
