// The board's text parsers: durations, scenario lines, trace JSON.
#include <gtest/gtest.h>

#include "board/jsonl.h"
#include "board/scenario_parse.h"
#include "tests/board/harness.h"

namespace {

// parse_duration needs a unit (ms, s, m or h), except for a bare 0. Fractions must come to whole
// milliseconds: "0.001s" is 1 ms, but "1.0005s" is refused. Signs, exponents, a dot with no digits
// after it and values past its limit, such as 9999h, are refused.
TEST(BoardDuration, AcceptsTheUnitsAndRejectsTheRest) {
    struct Case {
        const char* text;
        int64_t ms; // -1: rejected
    } cases[] = {
        {"0", 0},        {"1500ms", 1500}, {"2s", 2000},      {"1.5s", 1500},   {"0.001s", 1},
        {"3m", 180000},  {"2h", 7200000},  {"90s", 90000},    {"", -1},         {"5", -1},
        {"1.5", -1},     {"s", -1},        {"-1s", -1},       {"1.0005s", -1},  {"1x", -1},
        {"1.s", -1},     {"9999h", -1},    {"1e3ms", -1},     {"10000000000000ms", -1},
    };
    for (const Case& c : cases) {
        // The value -7 is one no case expects, so a success that leaves ms unwritten fails the
        // comparison.
        int64_t ms = -7;
        int r = vb::parse_duration(c.text, ms);
        if (c.ms < 0) {
            EXPECT_EQ(r, -1) << c.text;
        } else {
            EXPECT_EQ(r, 0) << c.text;
            EXPECT_EQ(ms, c.ms) << c.text;
        }
    }
}

TEST(BoardScenario, TimesCommentsAndRelativeLines) {
    std::vector<vb::ScenarioLine> lines;
    std::string err;
    ASSERT_EQ(vb::parse_scenario("# a comment\n"
                                 "0 dc on   # trailing comment\n"
                                 "\n"
                                 "1.5s acc off\n"
                                 "+500ms exec echo a#b\n"
                                 "3m end\n",
                                 lines, err),
              0)
        << err;
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].t, 0);
    EXPECT_EQ(lines[0].action, "dc on");
    EXPECT_EQ(lines[0].lineno, 2);
    EXPECT_EQ(lines[1].t, 1500);
    EXPECT_EQ(lines[2].t, 2000);
    EXPECT_EQ(lines[2].action, "exec echo a#b"); // '#' inside a word is text
    EXPECT_EQ(lines[3].t, 180000);
    EXPECT_EQ(lines[3].words, vb::Words{"end"});
}

// Line numbers count blank lines too. A time earlier than the previous one, an unreadable time, a
// time with no action, and a relative time that takes the total past the limit are each refused,
// and the message begins with "line N: ".
TEST(BoardScenario, ErrorsNameTheLine) {
    struct Case {
        const char* text;
        const char* err;
    } cases[] = {
        {"2s dc on\n1s dc off\n", "line 2: time 1s goes back"},
        {"soon dc on\n", "line 1: bad time 'soon'"},
        {"\n\n5s\n", "line 3: no action after the time"},
        {"+1s dc on\n+9000h end\n", "line 2: bad time"},
    };
    for (const Case& c : cases) {
        std::vector<vb::ScenarioLine> lines;
        std::string err;
        EXPECT_EQ(vb::parse_scenario(c.text, lines, err), -1) << c.text;
        // Only the start of err is compared, so detail after the shown prefix does not fail a
        // case.
        EXPECT_EQ(err.compare(0, strlen(c.err), c.err), 0) << err;
    }
}

TEST(BoardScenario, LongLinesAreRefused) {
    std::vector<vb::ScenarioLine> lines;
    std::string err;
    // "1s exec " plus kScenarioMaxLine characters makes the line longer than the limit, so the
    // whole scenario is refused.
    std::string text = "1s exec " + std::string(vb::kScenarioMaxLine, 'x') + "\n";
    EXPECT_EQ(vb::parse_scenario(text, lines, err), -1);
    EXPECT_NE(err.find("too long"), std::string::npos);
}

// json_fields_valid checks an object's contents without the braces. Nested arrays and objects,
// exponents, true and null pass. A trailing comma, a bare word, a second object joined on, an
// unknown escape, a raw control byte and a leading zero fail. An empty list is valid.
TEST(BoardJson, ValidatesDatagramFields) {
    struct Case {
        const char* fields;
        bool ok;
    } cases[] = {
        {"\"kind\":\"gpio\",\"line\":46,\"value\":0", true},
        {"\"kind\":\"tool\",\"argv\":[\"a\",\"b\\n\"],\"x\":{\"y\":[1,2.5e3,true,null]}", true},
        {"\"kind\":\"gpio\",\"line\":46,", false},
        {"\"kind\":gpio", false},
        {"\"kind\":\"a\"}{\"b\":1", false},
        {"\"kind\":\"bad\\q\"", false},
        {"\"kind\":\"ctl\u0001\"", false},
        {"\"k\":01", false},
        {"", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vb::json_fields_valid(c.fields), c.ok) << c.fields;
}

TEST(BoardJson, DeepNestingIsRefused) {
    // The brackets balance, but 100 nested arrays pass the depth json_fields_valid allows.
    std::string deep = "\"k\":" + std::string(100, '[') + std::string(100, ']');
    EXPECT_FALSE(vb::json_fields_valid(deep));
}

TEST(BoardJson, ReadsTopLevelFields) {
    const std::string line =
        "{\"t\":12,\"kind\":\"tool\",\"argv\":[\"a\",\"b\"],\"msg\":\"x\\\"y\\u00e9\",\"inner\":{\"kind\":\"no\"}}";
    std::string v;
    ASSERT_TRUE(vb::json_field(line, "t", v));
    EXPECT_EQ(v, "12");
    ASSERT_TRUE(vb::json_field(line, "kind", v));
    EXPECT_EQ(v, "tool");
    ASSERT_TRUE(vb::json_field(line, "argv", v));
    EXPECT_EQ(v, "[\"a\",\"b\"]");
    ASSERT_TRUE(vb::json_field(line, "msg", v));
    EXPECT_EQ(v, "x\"y\xc3\xa9");
    EXPECT_FALSE(vb::json_field(line, "missing", v));
    EXPECT_FALSE(vb::json_field("{\"t\":1,", "x", v));
}

} // namespace

// The harness finds the first line of every sanitizer report in a log.
TEST(BoardHarness, SanitizerReportsAreFoundInALog) {
    // sanitizer_lines keeps the "==N==" heads of ThreadSanitizer, AddressSanitizer and
    // LeakSanitizer reports and the file:line:col "runtime error:" line. It drops indented detail
    // and a "runtime error" that has no source position.
    const std::string log = "dvrctl: starting\n"
                            "==12==WARNING: ThreadSanitizer: data race (pid=12)\n"
                            "  Write of size 4 at 0x7b04 by thread T2:\n"
                            "app/main.cpp:10:5: runtime error: signed integer overflow\n"
                            "==13==ERROR: AddressSanitizer: heap-use-after-free on address 0x6020\n"
                            "==14==ERROR: LeakSanitizer: detected memory leaks\n"
                            "a runtime error message of our own is not one\n";
    EXPECT_EQ(vbtest::sanitizer_lines(log), "==12==WARNING: ThreadSanitizer: data race (pid=12)\n"
                                             "app/main.cpp:10:5: runtime error: signed integer overflow\n"
                                             "==13==ERROR: AddressSanitizer: heap-use-after-free on address 0x6020\n"
                                             "==14==ERROR: LeakSanitizer: detected memory leaks\n");
    // A log with no report gives an empty string.
    EXPECT_EQ(vbtest::sanitizer_lines("dvrctl: clean\n"), "");
}
