// The front panel on a running board: its action endpoint, its event
// stream and its bounds (with an HTTP client), the session saved as a
// scenario and replayed, and the page itself in a real headless browser.
#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "tests/board/cdp.h"
#include "tests/board/harness.h"

namespace {

using vbtest::Board;
using vbtest::Entry;

// A board with its panel on a free loopback port.
struct PanelBoard {
    // Owns the run; when a PanelBoard goes away the Board's destructor stops vboard.
    Board b;
    // Stays -1 until start() has read the port from the trace.
    int port = -1;

    // "--panel 0" lets the panel pick a free port; the port is learned from the trace's panel
    // entry, waited for up to 20 s of real time.
    int start(const std::string& scenario = "", double speed = 1) {
        if (b.start(scenario, speed, {"--panel", "0"}) < 0)
            return -1;
        Entry e;
        if (!b.wait_for("panel", {}, 20000, &e))
            return -1;
        const std::string url = e.get("url"); // http://127.0.0.1:PORT/
        size_t colon = url.rfind(':');
        port = atoi(url.c_str() + colon + 1);
        return port > 0 ? 0 : -1;
    }
    // A new client for each caller, with timeouts so that a server that stops answering fails the
    // request instead of hanging the test.
    httplib::Client client() {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(15, 0);
        c.set_connection_timeout(5, 0);
        return c;
    }
    // The line of each action entry in trace order, to compare what was applied.
    std::vector<std::string> actions() {
        std::vector<std::string> out;
        for (const Entry& e : b.entries("action"))
            out.push_back(e.get("line"));
        return out;
    }
};

// Valid actions are applied and echoed in the trace; malformed, oversized or foreign requests are
// refused and never become actions.
TEST(Panel, ActionEndpointAppliesBoardActionsAndRefusesTheRest) {
    PanelBoard p;
    ASSERT_EQ(p.start(), 0) << p.b.output();
    httplib::Client c = p.client();

    // A valid line gets 200 with "ok\n" and shows up as an action entry.
    auto r = c.Post("/action", "acc off", "text/plain");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "ok\n");
    EXPECT_TRUE(p.b.wait_for("action", {{"line", "acc off"}}, 10000));

    // Each request's body, the status it must get and a text its reply must contain; the 64 KiB
    // body has an empty text, which any reply contains.
    struct Refused {
        std::string body;
        int status;
        const char* says;
    } refused[] = {
        {"bogus 1", 400, "unknown action 'bogus'"},
        {"help", 400, "command of the prompt"},
        {"acc off\nexec reboot", 400, "one line"},
        {"power sideways", 400, "power on|off"},
        {std::string(2000, 'x'), 400, "at most 1024 bytes"},
        {std::string(64 * 1024, 'x'), 413, ""},
    };
    // Only the first 40 bytes of a body are printed on failure, as two of the bodies are long.
    for (const Refused& f : refused) {
        auto rr = c.Post("/action", f.body, "text/plain");
        ASSERT_TRUE(rr) << f.body.substr(0, 40);
        EXPECT_EQ(rr->status, f.status) << f.body.substr(0, 40);
        EXPECT_NE(rr->body.find(f.says), std::string::npos) << rr->body;
    }
    // Refusals leave error entries in the trace; the one for the unknown action is looked for by
    // its message.
    EXPECT_TRUE(p.b.wait_for("error", {}, 10000));
    bool said = false;
    for (const Entry& e : p.b.entries("error"))
        said = said || e.get("msg").find("panel action 'bogus 1': unknown action 'bogus'") != std::string::npos;
    EXPECT_TRUE(said);

    // Another site's page, or a name that could be made to point here.
    auto other = c.Post("/action", httplib::Headers{{"Origin", "http://evil.example"}}, "acc on", "text/plain");
    // A post carrying another site's Origin is refused, as is a page request whose Host header
    // names another host.
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 403);
    auto named = c.Get("/", httplib::Headers{{"Host", "evil.example:80"}});
    ASSERT_TRUE(named);
    EXPECT_EQ(named->status, 403);
    // Only the first, valid post became an action.
    EXPECT_EQ(p.actions(), std::vector<std::string>{"acc off"}); // refused ones are errors only

    // The page itself is served on its own host name and holds the key-D button that the browser
    // test clicks.
    auto page = c.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("key-D"), std::string::npos);
    EXPECT_EQ(p.b.stop(), 0);
}

// A malformed --panel address ends the run with 2 and a usage message; a port already held by
// another running board ends it with 1 before the unit is ever powered.
TEST(Panel, AnAddressThatCannotBeServedStopsTheRunBeforeItStarts) {
    Board bad;
    ASSERT_EQ(bad.start("", 1, {"--panel", "example.com:8080"}), 0);
    EXPECT_EQ(bad.wait_exit(10000), 2);
    EXPECT_NE(bad.output().find("--panel wants [ADDR:]PORT"), std::string::npos) << bad.output();

    PanelBoard p;
    ASSERT_EQ(p.start(), 0) << p.b.output();
    Board taken;
    // p keeps listening on its port, so this second board cannot bind it.
    ASSERT_EQ(taken.start("", 1, {"--panel", std::to_string(p.port)}), 0);
    EXPECT_EQ(taken.wait_exit(10000), 1);
    EXPECT_NE(taken.output().find("the panel cannot listen on 127.0.0.1 port " + std::to_string(p.port)),
              std::string::npos)
        << taken.output();
    EXPECT_TRUE(taken.entries("boot").empty()); // the unit was never powered
    EXPECT_EQ(p.b.stop(), 0);
}

// Reads a stream until `until` says it has what it wanted (or 20 s).
std::string read_stream(PanelBoard& p, const std::function<bool(const std::string&)>& until) {
    httplib::Client c = p.client();
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    c.Get("/events", [&](const char* data, size_t n) {
        got.append(data, n);
        return !until(got) && std::chrono::steady_clock::now() < deadline;
    });
    return got;
}

// The opening events carry the state, later ones the trace and display; an action posted while the
// stream is open must come through it.
TEST(Panel, EventStreamShowsTheStateThenTheTraceAndTheDisplayAsTheyChange) {
    PanelBoard p;
    ASSERT_EQ(p.start(), 0) << p.b.output();
    ASSERT_TRUE(p.b.wait_for("boot", {{"n", "1"}}, 10000));
    std::atomic<bool> posted{false};
    // The post runs on its own thread because the main thread is blocked reading the stream;
    // posted is only read after join().
    std::thread poster([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the stream is open by then, or soon
        httplib::Client c = p.client();
        auto r = c.Post("/action", "key D tap", "text/plain");
        posted = r && r->status == 200;
    });
    // Stops reading once the action is echoed and a display event has come.
    std::string got = read_stream(p, [](const std::string& s) {
        return s.find("key D tap") != std::string::npos && s.find("event: display") != std::string::npos;
    });
    poster.join();
    EXPECT_TRUE(posted);
    for (const char* name : {"event: lamps", "event: inputs", "event: board", "event: trace", "event: display"})
        EXPECT_NE(got.find(name), std::string::npos) << name << " in\n" << got.substr(0, 2000);
    // The opening inputs event shows the ignition on.
    EXPECT_NE(got.find("event: inputs\ndata: {\"acc\":\"on\""), std::string::npos);
    EXPECT_NE(got.find("data: {\"t\":"), std::string::npos);
    EXPECT_NE(got.find("\"kind\":\"action\",\"line\":\"key D tap\""), std::string::npos);

    httplib::Client c = p.client();
    // The display picture is a PNG: its signature has "PNG" in bytes 1 to 3.
    auto png = c.Get("/display.png");
    ASSERT_TRUE(png);
    EXPECT_EQ(png->status, 200);
    EXPECT_EQ(png->get_header_value("Content-Type"), "image/png");
    ASSERT_GT(png->body.size(), 8u);
    EXPECT_EQ(png->body.substr(1, 3), "PNG");
    EXPECT_EQ(p.b.stop(), 0);
}

// A stream opened on a raw socket: its headers read, then left open.
int raw_stream(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) {
        close(fd);
        return -1;
    }
    std::string rq = "GET /events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    if (write(fd, rq.data(), rq.size()) != static_cast<ssize_t>(rq.size())) {
        close(fd);
        return -1;
    }
    struct timeval tv = {10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[4096];
    // The first read, with a 10 s receive timeout, is taken to hold the status line.
    ssize_t n = read(fd, buf, sizeof buf); // the headers and the opening events
    if (n <= 0 || std::string(buf, static_cast<size_t>(n)).find(" 200 ") == std::string::npos) {
        close(fd);
        return -1;
    }
    return fd;
}

// Gone at once, unread data and all: the server's next write fails.
void vanish(int fd) {
    // A zero linger time makes close() reset the connection and discard unread data instead of
    // closing it gently.
    struct linger l = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close(fd);
}

// Four open streams are the limit and a fifth gets 503; after the four vanish, the next round must
// open four again, three rounds in all, and the board must still take actions and serve a working
// stream.
TEST(Panel, StreamsAreBoundedAndClientsMayVanishMidStream) {
    PanelBoard p;
    ASSERT_EQ(p.start(), 0) << p.b.output();
    for (int round = 0; round < 3; ++round) {
        std::vector<int> open;
        for (int i = 0; i < 4; ++i) {
            int fd = -1;
            // A stream of the round before may still hold its place until
            // the server's next write to it fails (at most a second).
            for (int tries = 0; tries < 50 && fd < 0; ++tries) {
                fd = raw_stream(p.port);
                if (fd < 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            ASSERT_GE(fd, 0) << "stream " << i << " of round " << round;
            open.push_back(fd);
        }
        httplib::Client c = p.client();
        auto fifth = c.Get("/events");
        ASSERT_TRUE(fifth);
        EXPECT_EQ(fifth->status, 503);
        EXPECT_NE(fifth->body.find("too many panel streams"), std::string::npos);
        for (int fd : open)
            vanish(fd);
        // Each round posts a different temperature, so the last, temp 42, can be checked in a
        // stream opened afterwards.
        auto r = c.Post("/action", "temp " + std::to_string(40 + round), "text/plain");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
    }
    EXPECT_TRUE(p.b.wait_for("action", {{"line", "temp 42"}}, 10000));
    // A fresh stream's opening state shows the temperature set last.
    std::string got = read_stream(p, [](const std::string& s) { return s.find("\"temp\":\"42\"") != std::string::npos; });
    EXPECT_NE(got.find("\"temp\":\"42\""), std::string::npos) << got.substr(0, 1000);
    EXPECT_EQ(p.b.stop(), 0);
}

// The scenario downloaded after a panel session, replayed on a new board, must apply the same
// actions in the same order and then end.
TEST(Panel, ASessionSavedAsAScenarioReplaysTheSameActions) {
    std::vector<std::string> session;
    std::string scenario;
    {
        PanelBoard p;
        // The scenario's own action at time 0 comes first; at speed 5 the eight posts, 100 ms
        // apart, get distinct board times.
        ASSERT_EQ(p.start("0 volt 12.4\n", 5), 0) << p.b.output();
        ASSERT_TRUE(p.b.wait_for("boot", {{"n", "1"}}, 10000));
        httplib::Client c = p.client();
        for (const char* a : {"key D press", "key D release", "volt 11.8", "shake 900", "acc off", "gps nofix",
                              "acc on", "sd readonly"}) {
            auto r = c.Post("/action", a, "text/plain");
            ASSERT_TRUE(r);
            ASSERT_EQ(r->status, 200) << a << ": " << r->body;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        auto s = c.Get("/scenario.txt");
        ASSERT_TRUE(s);
        ASSERT_EQ(s->status, 200);
        EXPECT_NE(s->get_header_value("Content-Disposition").find("attachment"), std::string::npos);
        scenario = s->body;
        EXPECT_EQ(p.b.stop(), 0);
        // Read after stop so that the trace is complete; nine actions are expected, the scenario's
        // volt 12.4 and the eight posts.
        session = p.actions();
    }
    ASSERT_EQ(session.size(), 9u) << scenario;
    EXPECT_EQ(session.front(), "volt 12.4");
    Board replay;
    // The replay must reach its end by itself and exit 0 within 60 s.
    ASSERT_EQ(replay.start(scenario, 5), 0);
    EXPECT_EQ(replay.wait_exit(60000), 0) << replay.output();
    std::vector<std::string> replayed;
    for (const Entry& e : replay.entries("action"))
        replayed.push_back(e.get("line"));
    session.push_back("end"); // the file ends where the session was saved
    EXPECT_EQ(replayed, session) << scenario;
}

// ---- the page in a real browser ----

const char* const kChromium = "/usr/bin/chromium";

// A failed evaluation leaves v empty, so callers see "".
std::string js_string(vbtest::Cdp& cdp, const std::string& expression) {
    std::string v;
    cdp.evaluate(expression, v);
    return v;
}

// Polls an expression until it gives "yes" (or the deadline passes).
bool page_until(vbtest::Cdp& cdp, const std::string& expression, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        if (js_string(cdp, "(" + expression + ") ? 'yes' : 'no'") == "yes")
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Asks the page for the element's centre as "x y", rounded; a missing element makes the script
// throw, which gives "" and false.
bool click(vbtest::Cdp& cdp, const std::string& id, int hold_ms) {
    std::string at = js_string(cdp, "(() => { const r = document.getElementById('" + id +
                                        "').getBoundingClientRect(); return Math.round(r.x + r.width / 2) + ' ' + "
                                        "Math.round(r.y + r.height / 2); })()");
    int x = -1, y = -1;
    if (sscanf(at.c_str(), "%d %d", &x, &y) != 2 || x < 0 || y < 0)
        return false;
    return cdp.mouse(x, y, hold_ms);
}

// Drives the real page: a mouse click on key D must reach the trace and change the display
// picture, and the ignition checkbox must turn the ignition off.
TEST(PanelBrowser, ClickKeyDSeeItInTheTraceAndTheDisplayChangeThenIgnitionOff) {
    if (access(kChromium, X_OK) != 0)
        GTEST_SKIP() << "chromium is not installed (scripts/setup.sh installs it): the browser test cannot run";
    PanelBoard p;
    ASSERT_EQ(p.start(), 0) << p.b.output();
    vbtest::Cdp cdp;
    ASSERT_EQ(cdp.start(kChromium, "http://127.0.0.1:" + std::to_string(p.port) + "/"), 0) << cdp.log();

    // The page shows "live" in its conn element before anything else is checked.
    ASSERT_TRUE(page_until(cdp, "document.getElementById('conn').textContent === 'live'", 20000)) << cdp.log();
    ASSERT_TRUE(page_until(cdp, "Number(document.getElementById('display').dataset.gen) > 0", 30000))
        << "no picture of the display reached the page";
    // The display's data-gen counter at this point, to see it grow after the click.
    const std::string before = js_string(cdp, "document.getElementById('display').dataset.gen");

    // A 300 ms hold gives the board a press and then a release.
    ASSERT_TRUE(click(cdp, "key-D", 300));
    EXPECT_TRUE(p.b.wait_for("action", {{"line", "key D press"}}, 10000));
    EXPECT_TRUE(p.b.wait_for("action", {{"line", "key D release"}}, 10000));
    // A script expression that joins the texts of the page's action items in its trace list, used
    // in several checks below.
    const std::string in_trace = "[...document.querySelectorAll('#trace li.action')].map(l => l.textContent).join('\\n')";
    EXPECT_TRUE(page_until(cdp, in_trace + ".includes('key D press') && " + in_trace + ".includes('key D release')",
                           10000))
        << js_string(cdp, in_trace);
    EXPECT_TRUE(page_until(cdp,
                           "Number(document.getElementById('display').dataset.gen) > " + before +
                               " && document.getElementById('display').naturalWidth > 0",
                           10000))
        << "the display's picture did not change after " << before;

    // A screenshot is taken only when DVR_PANEL_SCREENSHOT names a file.
    if (const char* shot = getenv("DVR_PANEL_SCREENSHOT")) {
        EXPECT_EQ(cdp.screenshot(shot), 0) << shot;
    }

    // The ignition starts on, so clicking the checked acc box must post acc off and leave it
    // unchecked.
    ASSERT_TRUE(page_until(cdp, "document.getElementById('acc').checked", 5000));
    ASSERT_TRUE(click(cdp, "acc", 50));
    EXPECT_TRUE(p.b.wait_for("action", {{"line", "acc off"}}, 10000));
    EXPECT_TRUE(page_until(cdp, "!document.getElementById('acc').checked && " + in_trace + ".includes('acc off')",
                           10000));
    // The browser is closed before the board it is connected to.
    EXPECT_EQ(cdp.stop(), 0);
    EXPECT_EQ(p.b.stop(), 0);
}

} // namespace
