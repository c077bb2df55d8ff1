// The front panel's checks of what a browser sends, its scenario of a
// session, and the hub its threads share (no board, no server).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "board/panel_hub.h"
#include "board/scenario_parse.h"

namespace vb {
namespace {

TEST(PanelAddress, TakesLoopbackByDefaultAndRefusesWhatIsNotAnAddress) {
    struct Case {
        const char* spec;
        bool ok;
        const char* host;
        int port;
    } cases[] = {
        {"8080", true, "127.0.0.1", 8080},
        {"0", true, "127.0.0.1", 0},
        {"127.0.0.1:9000", true, "127.0.0.1", 9000},
        {"0.0.0.0:80", true, "0.0.0.0", 80},
        {"localhost:8080", true, "localhost", 8080},
        {"[::1]:8080", true, "::1", 8080},
        {"65535", true, "127.0.0.1", 65535},
        {"65536", false, "", 0},
        {"-1", false, "", 0},
        {"", false, "", 0},
        {"8080x", false, "", 0},
        {"example.com:8080", false, "", 0},
        {"300.1.1.1:80", false, "", 0},
        {"1.2.3:80", false, "", 0},
        {"::1:8080", false, "", 0},
        {"127.0.0.1:", false, "", 0},
        {"[::1;rm]:80", false, "", 0},
    };
    for (const Case& c : cases) {
        std::string host, err;
        // The port starts at -1, so the "0" case shows that a spec of 0 really sets it to 0.
        int port = -1;
        int r = panel_address(c.spec, host, port, err);
        EXPECT_EQ(r == 0, c.ok) << c.spec << ": " << err;
        // Host and port are checked only on success; on refusal only the error text is checked.
        if (c.ok && r == 0) {
            EXPECT_EQ(host, c.host) << c.spec;
            EXPECT_EQ(port, c.port) << c.spec;
        } else if (!c.ok) {
            EXPECT_NE(err.find("[ADDR:]PORT"), std::string::npos) << c.spec;
        }
    }
}

// panel_action_words trims blanks and a trailing CR/LF around one line, drops a "#" comment and
// keeps inner spacing, so "acc   off" stays as it is. It refuses an empty or comment-only body, a
// second line, a control byte, the prompt's own help and quit, and bodies longer than
// kPanelMaxAction.
TEST(PanelAction, OneLineOfTheScenarioSyntaxWithoutTime) {
    struct Case {
        std::string body;
        bool ok;
        std::string line; // as traced, or a part of the error
    } cases[] = {
        {"key D press", true, "key D press"},
        {"  acc   off  \n", true, "acc   off"},
        {"volt 11.5 # a weak battery", true, "volt 11.5"},
        {"gps fix 35.1 129.0 40\r\n", true, "gps fix 35.1 129.0 40"},
        {"", false, "no action"},
        {"   # only a comment", false, "no action"},
        {"acc off\nexec reboot", false, "one line"},
        {"acc\x01off", false, "one line"},
        {"help", false, "command of the prompt"},
        {"quit", false, "command of the prompt"},
        {std::string(kPanelMaxAction + 1, 'a'), false, "at most"},
    };
    for (const Case& c : cases) {
        Words w;
        std::string line, err;
        // On refusal the case's line field is a fragment that must appear somewhere in err, so one
        // table checks both traced lines and error wording.
        int r = panel_action_words(c.body, w, line, err);
        EXPECT_EQ(r == 0, c.ok) << c.body << ": " << err;
        if (c.ok)
            EXPECT_EQ(line, c.line);
        else
            EXPECT_NE(err.find(c.line), std::string::npos) << c.body << ": " << err;
    }
}

TEST(PanelRequest, OnlyItsOwnPageOnAnAddressDrivesTheBoard) {
    struct Case {
        const char* host;
        const char* origin;
        bool ok;
    } cases[] = {
        {"127.0.0.1:8080", "", true},
        {"127.0.0.1:8080", "http://127.0.0.1:8080", true},
        {"localhost:8080", "http://localhost:8080", true},
        {"[::1]:8080", "http://[::1]:8080", true},
        {"192.168.1.20:8080", "", true},
        {"127.0.0.1:8080", "http://evil.example", false},
        {"127.0.0.1:8080", "null", false},
        {"127.0.0.1:8080", "http://127.0.0.1:8081", false},
        {"evil.example:8080", "http://evil.example:8080", false}, // a name made to point here
        {"evil.example", "", false},
        {"", "", false},
        {"127.0.0.1:80x", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(panel_request_ok(c.host, c.origin), c.ok) << c.host << " / " << c.origin;
}

// panel_input returns true with the control word and its value only for actions that set a
// control's position; for "gps fix 35 129" the value is just "fix". A value outside the control's
// set, sub-commands such as sd size or gps utc, key actions and a missing or unknown value all
// give false.
TEST(PanelInput, ActionsThatSetAControlsPosition) {
    struct Case {
        const char* action;
        const char* control; // "" when none
        const char* value;
    } cases[] = {
        {"acc off", "acc", "off"},      {"dc on", "dc", "on"},          {"sd readonly", "sd", "readonly"},
        {"volt 11.5", "volt", "11.5"},  {"temp -5", "temp", "-5"},      {"gps fix 35 129", "gps", "fix"},
        {"gps nofix", "gps", "nofix"},  {"power off", "power", "off"},  {"menu on", "menu", "on"},
        {"volt high", "", ""},          {"sd size 16", "", ""},         {"gps utc 2024-05-01T03:00:00", "", ""},
        {"key D press", "", ""},        {"acc", "", ""},                {"acc maybe", "", ""},
    };
    for (const Case& c : cases) {
        std::string control, value;
        bool set = panel_input(split_words(c.action), control, value);
        // An empty control in the table means panel_input must return false.
        EXPECT_EQ(set, *c.control != '\0') << c.action;
        if (set) {
            EXPECT_EQ(control, c.control);
            EXPECT_EQ(value, c.value);
        }
    }
}

// panel_scenario writes recorded actions as scenario text, and parse_scenario reads back the same
// millisecond times and lines, including two actions at 1500 and an exec line. One more line
// follows: "end" at the run length given, 70000.
TEST(PanelScenario, ReadsBackAsTheSameActionsAtTheSameTimesThenEnds) {
    std::vector<PanelAction> actions = {
        {0, "volt 12.0"}, {1500, "key D press"}, {1500, "key D release"}, {62001, "acc off"}, {62001, "exec ls -l /"}};
    std::string text = panel_scenario(actions, 70000);
    std::vector<ScenarioLine> lines;
    std::string err;
    ASSERT_EQ(parse_scenario(text, lines, err), 0) << err << "\n" << text;
    ASSERT_EQ(lines.size(), actions.size() + 1);
    for (size_t i = 0; i < actions.size(); ++i) {
        EXPECT_EQ(lines[i].t, actions[i].t);
        EXPECT_EQ(lines[i].action, actions[i].line);
    }
    EXPECT_EQ(lines.back().t, 70000);
    EXPECT_EQ(lines.back().action, "end");
}

// The hub's ring holds 4 events. opening returns the backlog: the trace event, and only the newer
// of the two lamps events published with true. It sets seq to where this stream continues.
TEST(PanelHub, AStreamFollowsInOrderAndIsToldWhatItMissed) {
    PanelHub hub(4);
    hub.publish("trace", "{\"n\":1}");
    hub.publish("lamps", "{\"a\":1}", true);
    hub.publish("lamps", "{\"a\":2}", true);
    uint64_t seq = 0;
    std::vector<PanelEvent> open = hub.opening(seq, 10);
    ASSERT_EQ(open.size(), 2u); // the trace entry, then the latest lamps
    EXPECT_EQ(open[0].data, "{\"n\":1}");
    EXPECT_EQ(open[1].data, "{\"a\":2}");

    // Six more trace events pass through a ring of four, so a stream that last saw n:1 has lost
    // n:2 and n:3.
    for (int i = 2; i <= 7; ++i)
        hub.publish("trace", "{\"n\":" + std::to_string(i) + "}");
    std::vector<PanelEvent> out;
    uint64_t skipped = 0;
    // With a wait of 0, next returns at once; skipped reports the 2 lost events, and out runs from
    // n:4 to n:7.
    ASSERT_TRUE(hub.next(seq, out, 100, 0, skipped));
    EXPECT_EQ(skipped, 2u); // the ring keeps 4 of the 6
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out.front().data, "{\"n\":4}");
    EXPECT_EQ(out.back().data, "{\"n\":7}");

    out.clear();
    ASSERT_TRUE(hub.next(seq, out, 100, 10, skipped)); // nothing new: waits, then empty
    EXPECT_TRUE(out.empty());
    hub.close();
    // After close, next returns false at once despite the 1000 ms wait, which lets a stream loop
    // end.
    EXPECT_FALSE(hub.next(seq, out, 100, 1000, skipped));
}

// stream_enter admits at most kPanelMaxStreams streams and refuses one more. stream_leave frees a
// place, so the next enter succeeds and the count is back at the limit.
TEST(PanelHub, StreamsAreBounded) {
    PanelHub hub;
    for (int i = 0; i < kPanelMaxStreams; ++i)
        EXPECT_TRUE(hub.stream_enter());
    EXPECT_FALSE(hub.stream_enter());
    hub.stream_leave();
    EXPECT_TRUE(hub.stream_enter());
    EXPECT_EQ(hub.streams(), kPanelMaxStreams);
}

// run hands work to whichever thread calls run_posted and blocks up to its timeout for the string
// the work returns. The wake callback set by set_wake fired at least once during the call.
TEST(PanelHub, WorkRunsOnTheThreadThatAsksForItAndAnswersTheCaller) {
    PanelHub hub;
    std::atomic<int> wakes{0};
    hub.set_wake([&] { ++wakes; });
    std::atomic<bool> stop{false};
    // Plays the board's loop, calling run_posted until stop is set.
    std::thread board([&] {
        while (!stop)
            hub.run_posted();
    });
    std::string result;
    EXPECT_TRUE(hub.run([] { return std::string("ok"); }, 5000, result));
    EXPECT_EQ(result, "ok");
    EXPECT_GE(wakes.load(), 1);
    stop = true;
    board.join();
    // Nobody runs it: the caller gives up after its wait, or at once when closed.
    EXPECT_FALSE(hub.run([] { return std::string("late"); }, 20, result));
    hub.close();
    EXPECT_FALSE(hub.run([] { return std::string("closed"); }, 5000, result));
}

} // namespace
} // namespace vb
