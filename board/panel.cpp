// The front panel: a web page that shows the unit live (its display, its
// lamps, the trace) and drives it with the same actions a scenario line
// would. The HTTP server (cpp-httplib) runs on its own threads; everything
// that touches the board runs on the board's thread, posted through the
// hub and woken by an eventfd. A real-time timer (not board time, so the
// page's refresh stays bounded at any speed) looks at the lamps and the
// display.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <httplib.h>

#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <thread>

#include "board/core.h"
#include "board/jsonl.h"
#include "board/lamps.h"
#include "board/models/display.h"
#include "board/panel_hub.h"
#include "board/scenario_parse.h"

namespace vb {
namespace {

constexpr int kTickMs = 50;            // lamps and inputs
constexpr int kPictureEveryTicks = 4;  // the display: at most 5 pictures a second
constexpr int kClockEveryTicks = 20;   // the board time shown
constexpr size_t kMaxStreamBatch = 256;
constexpr size_t kOpeningTrace = 200;  // trace entries a new page gets
constexpr size_t kMaxEventData = 4096; // longer trace entries are cut short
constexpr int kActionWaitMs = 10000;   // real time the board's thread may take
constexpr int kServerThreads = 8;
constexpr int kMaxConnections = 16;    // beyond: served one by one by the accepting thread
constexpr size_t kMaxSessionActions = 100000;

std::unique_ptr<PanelHub> s_hub;
std::unique_ptr<httplib::Server> s_server;
std::thread s_thread;
int s_wake_fd = -1;
int s_tick_fd = -1;
bool s_on = false;

// What the board's thread knows of the unit, from the trace.
std::array<int, 104> s_level{};
std::string s_lamps_sent;
std::map<std::string, std::string> s_inputs = {{"dc", "on"},    {"acc", "on"},   {"sd", "in"},
                                               {"menu", "off"}, {"format", "off"}, {"volt", "12.6"},
                                               {"temp", "30"},  {"gps", "fix"},  {"power", "on"}};
std::string s_inputs_sent;
std::vector<PanelAction> s_actions;
std::vector<unsigned char> s_pixels;
int s_powered_sent = -1;
unsigned s_ticks = 0;

// A pool of server threads with a bound on the connections it holds: a
// connection beyond it is served by the accepting thread itself, so that
// further ones wait in the listen backlog instead of piling up here.
class PanelPool : public httplib::TaskQueue {
public:
    PanelPool() : pool_(kServerThreads) {}
    void enqueue(std::function<void()> fn) override {
        if (held_.fetch_add(1) >= kMaxConnections) {
            fn();
            held_.fetch_sub(1);
            return;
        }
        pool_.enqueue([this, fn] {
            fn();
            held_.fetch_sub(1);
        });
    }
    void shutdown() override { pool_.shutdown(); }

private:
    httplib::ThreadPool pool_;
    std::atomic<int> held_{0};
};

std::string bits(const int* lines, size_t n) {
    std::string out = "[";
    for (size_t i = 0; i < n; ++i)
        out += (i ? "," : "") + std::to_string(s_level[static_cast<size_t>(lines[i])]);
    return out + "]";
}

std::string lamps_json() {
    return "{\"lamp1\":" + bits(kLamp1.data(), kLamp1.size()) + ",\"lamp2\":" + bits(kLamp2.data(), kLamp2.size()) +
           ",\"gps\":" + std::to_string(s_level[kGpsLamp]) + ",\"bar\":" + bits(kBar.data(), kBar.size()) + "}";
}

std::string inputs_json() {
    std::string out = "{";
    for (const auto& kv : s_inputs)
        out += (out.size() > 1 ? "," : "") + json_str(kv.first) + ":" + json_str(kv.second);
    return out + "}";
}

void look_at_display() {
    OsdHeader h;
    std::vector<unsigned char> px = osd_shown_pixels(run_dir() + "/osd", h);
    if (px.empty() || px == s_pixels)
        return;
    std::string png;
    if (osd_png(h, px, png, true) < 0)
        return;
    s_pixels.swap(px);
    uint64_t gen = s_hub->picture_set(std::move(png));
    s_hub->publish("display",
                   "{\"gen\":" + std::to_string(gen) + ",\"width\":" + std::to_string(h.width) +
                       ",\"height\":" + std::to_string(h.height) + "}",
                   true);
}

void on_tick() {
    uint64_t n;
    if (read(s_tick_fd, &n, sizeof n) != static_cast<ssize_t>(sizeof n))
        return;
    ++s_ticks;
    std::string lamps = lamps_json();
    if (lamps != s_lamps_sent) {
        s_lamps_sent = lamps;
        s_hub->publish("lamps", lamps, true);
    }
    std::string inputs = inputs_json();
    if (inputs != s_inputs_sent) {
        s_inputs_sent = inputs;
        s_hub->publish("inputs", inputs, true);
    }
    int on = powered() ? 1 : 0;
    if (on != s_powered_sent || s_ticks % kClockEveryTicks == 0) {
        s_powered_sent = on;
        s_hub->publish("board",
                       "{\"t\":" + std::to_string(now_ms()) + ",\"powered\":" + (on ? "true" : "false") +
                           ",\"boot\":" + std::to_string(boot_count()) + "}",
                       true);
    }
    if (s_ticks % kPictureEveryTicks == 0 && s_hub->streams() > 0)
        look_at_display();
}

void on_wake() {
    uint64_t n;
    if (read(s_wake_fd, &n, sizeof n) < 0 && errno != EAGAIN)
        return;
    s_hub->run_posted();
}

// An action from the page, on the board's thread: checked as a typed one
// (one line, a known action, its arguments checked without applying it),
// then applied and traced as every action is; a refused one is an `error`.
std::string panel_act(const std::string& body) {
    Words w;
    std::string line, err;
    if (panel_action_words(body, w, line, err) == 0 && action_known(w[0], err) && check_action(w, line, err) == 0 &&
        apply_action(w, line, err) == 0)
        return "ok";
    std::string shown = line.empty() ? body.substr(0, 80) : line.substr(0, 200);
    error("panel action '" + shown + "': " + err);
    return "error: " + err;
}

// ---- HTTP ----

std::string sse(const PanelEvent& e) { return "event: " + e.name + "\ndata: " + e.data + "\n\n"; }

void serve_file(const std::string& name, const char* type, httplib::Response& res) {
    std::string text;
    if (read_file(options().share_dir + "/panel/" + name, text, 1 << 20) < 0) {
        res.status = 404;
        res.set_content("the panel's files are not installed (" + name + ")\n", "text/plain");
        return;
    }
    res.set_header("Cache-Control", "no-store");
    res.set_content(text, type);
}

void plain(httplib::Response& res, int status, const std::string& text) {
    res.status = status;
    res.set_content(text + "\n", "text/plain; charset=utf-8");
}

void serve_events(httplib::Response& res) {
    PanelHub* hub = s_hub.get();
    if (!hub->stream_enter()) {
        plain(res, 503, "too many panel streams open (at most " + std::to_string(kPanelMaxStreams) + ")");
        return;
    }
    res.set_header("Cache-Control", "no-store");
    auto seq = std::make_shared<uint64_t>(0);
    auto opened = std::make_shared<bool>(false);
    res.set_chunked_content_provider(
        "text/event-stream",
        [hub, seq, opened](size_t, httplib::DataSink& sink) {
            std::string out;
            if (!*opened) {
                *opened = true;
                for (const PanelEvent& e : hub->opening(*seq, kOpeningTrace))
                    out += sse(e);
            } else {
                std::vector<PanelEvent> events;
                uint64_t skipped = 0;
                if (!hub->next(*seq, events, kMaxStreamBatch, 1000, skipped)) {
                    sink.done();
                    return true;
                }
                if (skipped > 0)
                    out += "event: skipped\ndata: {\"n\":" + std::to_string(skipped) + "}\n\n";
                for (const PanelEvent& e : events)
                    out += sse(e);
                if (out.empty())
                    out = ": idle\n\n"; // finds a page that went away
            }
            return sink.write(out.data(), out.size());
        },
        [hub](bool) { hub->stream_leave(); });
}

void serve_on_board(httplib::Response& res, std::function<std::string()> fn, const char* type) {
    std::string result;
    if (!s_hub->run(std::move(fn), kActionWaitMs, result)) {
        plain(res, 503, "the board did not answer (the run is ending)");
        return;
    }
    res.set_header("Cache-Control", "no-store");
    res.set_content(result, type);
}

void routes(httplib::Server& srv) {
    srv.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
        if (panel_request_ok(req.get_header_value("Host"), req.get_header_value("Origin")))
            return httplib::Server::HandlerResponse::Unhandled;
        plain(res, 403, "refused: the panel answers its own page only (Host and Origin must name this address)");
        return httplib::Server::HandlerResponse::Handled;
    });
    srv.Get("/", [](const httplib::Request&, httplib::Response& res) {
        serve_file("index.html", "text/html; charset=utf-8", res);
    });
    srv.Get("/panel.js", [](const httplib::Request&, httplib::Response& res) {
        serve_file("panel.js", "text/javascript; charset=utf-8", res);
    });
    srv.Get("/panel.css", [](const httplib::Request&, httplib::Response& res) {
        serve_file("panel.css", "text/css; charset=utf-8", res);
    });
    srv.Get("/events", [](const httplib::Request&, httplib::Response& res) { serve_events(res); });
    srv.Get("/display.png", [](const httplib::Request&, httplib::Response& res) {
        uint64_t gen = 0;
        std::shared_ptr<const std::string> png = s_hub->picture(gen);
        if (!png) {
            plain(res, 404, "no picture yet: the unit has not drawn on its display");
            return;
        }
        res.set_header("Cache-Control", "no-store");
        res.set_header("X-Picture", std::to_string(gen));
        res.set_content(*png, "image/png");
    });
    srv.Post("/action", [](const httplib::Request& req, httplib::Response& res) {
        std::string body = req.body;
        std::string result;
        if (!s_hub->run([body] { return panel_act(body); }, kActionWaitMs, result)) {
            plain(res, 503, "the board did not answer (the run is ending)");
            return;
        }
        plain(res, result == "ok" ? 200 : 400, result);
    });
    srv.Get("/scenario.txt", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Disposition", "attachment; filename=\"panel-session.txt\"");
        serve_on_board(res, [] { return panel_scenario(s_actions, now_ms()); }, "text/plain; charset=utf-8");
    });
}

} // namespace

int panel_start(const std::string& spec) {
    std::string host, err;
    int port = 0;
    if (panel_address(spec, host, port, err) < 0) {
        fprintf(stderr, "vboard: %s\n", err.c_str());
        return -1;
    }
    s_hub = std::make_unique<PanelHub>();
    s_server = std::make_unique<httplib::Server>();
    httplib::Server& srv = *s_server;
    srv.new_task_queue = [] { return new PanelPool; };
    // The library's default shares the port (SO_REUSEPORT): a second board
    // on the same port would silently take half of the first one's
    // requests. Only a port left in TIME_WAIT by an earlier run is reused.
    srv.set_socket_options([](int sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    srv.set_payload_max_length(4 * kPanelMaxAction);
    srv.set_read_timeout(5, 0);
    srv.set_write_timeout(5, 0);
    srv.set_keep_alive_timeout(2);
    srv.set_keep_alive_max_count(100);
    routes(srv);
    int bound = port == 0 ? srv.bind_to_any_port(host) : (srv.bind_to_port(host, port) ? port : -1);
    if (bound <= 0) {
        fprintf(stderr, "vboard: the panel cannot listen on %s port %d: %s\n", host.c_str(), port, strerror(errno));
        return -1;
    }
    s_wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    s_tick_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    struct itimerspec every = {{0, kTickMs * 1000000L}, {0, kTickMs * 1000000L}};
    if (s_wake_fd < 0 || s_tick_fd < 0 || timerfd_settime(s_tick_fd, 0, &every, nullptr) < 0) {
        fprintf(stderr, "vboard: the panel's timers: %s\n", strerror(errno));
        return -1;
    }
    const int wake_fd = s_wake_fd;
    s_hub->set_wake([wake_fd] {
        uint64_t one = 1;
        if (write(wake_fd, &one, sizeof one) < 0) {
            // the counter is full: the board's thread is awake anyway
        }
    });
    watch_fd(s_wake_fd, on_wake);
    watch_fd(s_tick_fd, on_tick);
    s_on = true;
    s_thread = std::thread([] { s_server->listen_after_bind(); });
    // stop() only reaches a server that runs: wait until it does.
    for (int i = 0; i < 500 && !s_server->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string url = "http://" + (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
                      std::to_string(bound) + "/";
    trace("panel", "\"url\":" + json_str(url));
    printf("vboard: the front panel is at %s\n", url.c_str());
    fflush(stdout);
    return 0;
}

void panel_entry(const std::string& line) {
    if (!s_on)
        return;
    std::string kind, value;
    json_field(line, "kind", kind);
    if (line.size() <= kMaxEventData) {
        s_hub->publish("trace", line);
    } else {
        std::string t;
        json_field(line, "t", t);
        s_hub->publish("trace", "{\"t\":" + t + ",\"kind\":" + json_str(kind) + ",\"cut\":true}");
    }
    if (kind == "gpio") {
        std::string l, v;
        if (json_field(line, "line", l) && json_field(line, "value", v)) {
            int n = atoi(l.c_str());
            if (n >= 0 && n < static_cast<int>(s_level.size()) && lamp_line(n))
                s_level[static_cast<size_t>(n)] = atoi(v.c_str()) != 0;
        }
    } else if (kind == "power") {
        s_level.fill(0); // the unit lost its power: every output line is low
    } else if (kind == "action" && json_field(line, "line", value)) {
        std::string t;
        json_field(line, "t", t);
        if (s_actions.size() < kMaxSessionActions)
            s_actions.push_back(PanelAction{atoll(t.c_str()), value});
        std::string control, position;
        if (panel_input(split_words(value), control, position))
            s_inputs[control] = position;
    }
}

void panel_stop() {
    if (!s_on)
        return;
    s_on = false;
    s_hub->close();
    s_server->stop();
    if (s_thread.joinable())
        s_thread.join();
    s_server.reset();
    unwatch_fd(s_wake_fd);
    unwatch_fd(s_tick_fd);
    close(s_wake_fd);
    close(s_tick_fd);
    s_wake_fd = s_tick_fd = -1;
}

} // namespace vb
