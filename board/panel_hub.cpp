/*
 * Holds the checks for what a browser sends the front panel, a writer that turns recorded actions
 * into scenario text, and the PanelHub shared by the board's thread and the server threads.
 * publish() appends numbered events to a bounded ring and keeps the latest event of each kept
 * name. A stream calls opening() once to get its first events and a seq, then calls next()
 * repeatedly with that seq. run() queues a job and waits on the hub's one condition variable until
 * the board's thread calls run_posted(). close() wakes every waiter, after which next() and run()
 * return false.
 */
#include "board/panel_hub.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>

#include "board/scenario_parse.h"

namespace vb {

namespace {

// True only when s is non-empty and each of its characters appears in `allowed`, so an empty port
// or host text fails.
bool all_of(const std::string& s, const char* allowed) {
    for (char c : s) {
        bool ok = false;
        for (const char* a = allowed; *a && !ok; ++a)
            ok = c == *a;
        if (!ok)
            return false;
    }
    return !s.empty();
}

const char kDigits[] = "0123456789";
const char kIpv4[] = "0123456789.";
const char kIpv6[] = "0123456789abcdefABCDEF:.";

bool ipv4_literal(const std::string& s) {
    if (!all_of(s, kIpv4))
        return false;
    int parts = 0;
    size_t start = 0;
    for (;;) {
        size_t dot = s.find('.', start);
        std::string part = s.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (part.empty() || part.size() > 3 || atoi(part.c_str()) > 255)
            return false;
        ++parts;
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    return parts == 4;
}

// "localhost", an IPv4 address or a bracketed IPv6 address; `host` gets
// the address as a socket call takes it (the brackets removed).
bool host_literal(const std::string& name, std::string* host) {
    std::string h = name;
    // The size > 2 test means "[]" is not taken as bracketed; it falls to the else branch and
    // fails there.
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
        h = name.substr(1, name.size() - 2);
        if (!all_of(h, kIpv6) || h.size() > 45)
            return false;
    } else if (name != "localhost" && !ipv4_literal(name)) {
        return false;
    }
    if (host != nullptr)
        *host = h;
    return true;
}

// strtod must use up the whole string, so "3.3" passes and "3.3V" stops at 'V' and fails.
bool number(const std::string& s) {
    char* end = nullptr;
    strtod(s.c_str(), &end);
    return !s.empty() && end != nullptr && *end == '\0';
}

} // namespace

int panel_address(const std::string& spec, std::string& host, int& port, std::string& err) {
    // err is set first so every -1 return carries the usage text; it is cleared only on success.
    err = "--panel wants [ADDR:]PORT (ADDR an IPv4 address, localhost or [IPv6]; PORT 0 to 65535)";
    if (spec.size() > 64)
        return -1;
    // Splitting at the last colon gives "[::1]:8080" the name "[::1]" and the port "8080". A spec
    // with no colon, such as "8080", gets 127.0.0.1.
    size_t colon = spec.rfind(':');
    std::string port_text = colon == std::string::npos ? spec : spec.substr(colon + 1);
    std::string name = colon == std::string::npos ? "127.0.0.1" : spec.substr(0, colon);
    // The length limit stops atoi before overflow, so "99999" fails on the 65535 test and "123456"
    // fails on length.
    if (!all_of(port_text, kDigits) || port_text.size() > 5 || atoi(port_text.c_str()) > 65535)
        return -1;
    if (!host_literal(name, &host))
        return -1;
    port = atoi(port_text.c_str());
    err.clear();
    return 0;
}

int panel_action_words(const std::string& body, Words& words, std::string& line, std::string& err) {
    if (body.size() > kPanelMaxAction) {
        err = "an action is at most " + std::to_string(kPanelMaxAction) + " bytes";
        return -1;
    }
    std::string text = body;
    // Trailing CR/LF is trimmed before the character check, so a body ending in "\r\n" is still
    // accepted.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7f) {
            err = "an action is one line of text";
            return -1;
        }
    }
    line = strip_comment(text);
    words = split_words(line);
    if (words.empty()) {
        err = "no action";
        return -1;
    }
    const std::string& name = words[0];
    // Only the first word is compared, so "quit now" is refused as well.
    if (name == "help" || name == "?" || name == "quit" || name == "exit") {
        err = "'" + name + "' is a command of the prompt, not an action";
        return -1;
    }
    err.clear();
    return 0;
}

bool panel_request_ok(const std::string& host_header, const std::string& origin_header) {
    if (host_header.empty() || host_header.size() > 128)
        return false;
    std::string name = host_header;
    size_t bracket = host_header.rfind(']');
    size_t colon = host_header.rfind(':');
    // A port is split off only when the last colon comes after the last ']'. "[::1]:8080" then
    // yields "[::1]", while a bare "[::1]" keeps its colons intact.
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
        if (!all_of(host_header.substr(colon + 1), kDigits))
            return false;
        name = host_header.substr(0, colon);
    }
    if (!host_literal(name, nullptr))
        return false;
    return origin_header.empty() || origin_header == "http://" + host_header;
}

bool panel_input(const Words& w, std::string& control, std::string& value) {
    if (w.size() < 2)
        return false;
    const std::string& a = w[0];
    const std::string& v = w[1];
    bool on_off = v == "on" || v == "off";
    bool ok = false;
    // The on/off, sd, volt and temp controls need exactly two words. gps has no word count, so
    // "gps fix 35.1 129.0" passes with extra words.
    if (a == "acc" || a == "dc" || a == "menu" || a == "format" || a == "power")
        ok = w.size() == 2 && on_off;
    else if (a == "sd")
        ok = w.size() == 2 && (v == "in" || v == "out" || v == "readonly");
    else if (a == "volt" || a == "temp")
        ok = w.size() == 2 && number(v);
    else if (a == "gps")
        ok = v == "off" || v == "nofix" || v == "fix" || v == "file";
    if (!ok)
        return false;
    control = a;
    value = v;
    return true;
}

std::string panel_scenario(const std::vector<PanelAction>& actions, int64_t end_ms) {
    std::string out = "# a front panel session: its actions at their board times\n";
    char t[32];
    for (const PanelAction& a : actions) {
        // 32 bytes holds any 64-bit millisecond count plus "ms ". An action "acc on" at 1500
        // becomes "1500ms acc on".
        snprintf(t, sizeof t, "%lldms ", static_cast<long long>(a.t));
        out += t + a.line + "\n";
    }
    snprintf(t, sizeof t, "%lldms ", static_cast<long long>(end_ms));
    return out + t + "end\n";
}

// ---- the hub ----

void PanelHub::publish(const std::string& name, const std::string& data, bool kept) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        // The counter is bumped under the lock, so events are numbered 1, 2, 3 and so on with no
        // repeats.
        PanelEvent e{++seq_, name, data};
        // A kept event replaces the earlier one of the same name in place, so kept_ keeps the
        // order in which names first appeared.
        if (kept) {
            bool found = false;
            for (PanelEvent& k : kept_)
                if (k.name == name) {
                    k = e;
                    found = true;
                }
            if (!found)
                kept_.push_back(e);
        }
        events_.push_back(std::move(e));
        // Dropping the oldest events leaves a gap in seq, which next() reports as skipped.
        while (events_.size() > ring_)
            events_.pop_front();
    }
    cv_.notify_all();
}

std::vector<PanelEvent> PanelHub::opening(uint64_t& seq, size_t trace) {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<PanelEvent> out;
    // Walks from newest to oldest until `trace` trace events are found, then reverses them so they
    // come oldest first.
    for (auto it = events_.rbegin(); it != events_.rend() && out.size() < trace; ++it)
        if (it->name == "trace")
            out.push_back(*it);
    std::reverse(out.begin(), out.end());
    out.insert(out.end(), kept_.begin(), kept_.end());
    // Returning the current seq makes next() deliver only events published after this snapshot.
    seq = seq_;
    return out;
}

bool PanelHub::next(uint64_t& seq, std::vector<PanelEvent>& out, size_t max, int wait_ms, uint64_t& skipped) {
    std::unique_lock<std::mutex> lock(mu_);
    // wait_for returns on timeout too; the code then goes on and may return true with nothing
    // added.
    cv_.wait_for(lock, std::chrono::milliseconds(wait_ms), [&] { return seq_ > seq || closed_; });
    skipped = 0;
    if (closed_)
        return false;
    // With seq 10 and the ring's oldest at 15, skipped becomes 4 and seq moves to 14, so reading
    // starts at 15.
    if (!events_.empty() && events_.front().seq > seq + 1) {
        skipped = events_.front().seq - seq - 1;
        seq = events_.front().seq - 1;
    }
    // out is not cleared, so entries already in it count toward max.
    for (const PanelEvent& e : events_) {
        if (out.size() >= max)
            break;
        if (e.seq > seq) {
            out.push_back(e);
            seq = e.seq;
        }
    }
    return true;
}

bool PanelHub::stream_enter() {
    std::lock_guard<std::mutex> lock(mu_);
    if (streams_ >= kPanelMaxStreams)
        return false;
    ++streams_;
    return true;
}

void PanelHub::stream_leave() {
    std::lock_guard<std::mutex> lock(mu_);
    --streams_;
}

int PanelHub::streams() {
    std::lock_guard<std::mutex> lock(mu_);
    return streams_;
}

uint64_t PanelHub::picture_set(std::string png) {
    std::lock_guard<std::mutex> lock(mu_);
    // Each picture gets a new shared_ptr, so a reader still holding the previous one keeps valid
    // bytes; the first generation is 1.
    picture_ = std::make_shared<const std::string>(std::move(png));
    return ++picture_gen_;
}

std::shared_ptr<const std::string> PanelHub::picture(uint64_t& gen) {
    std::lock_guard<std::mutex> lock(mu_);
    gen = picture_gen_;
    return picture_;
}

bool PanelHub::run(std::function<std::string()> fn, int wait_ms, std::string& result) {
    // The job is shared, so run_posted can still complete it after run has timed out and returned.
    auto job = std::make_shared<Job>();
    job->fn = std::move(fn);
    std::function<void()> wake;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (closed_)
            return false;
        jobs_.push_back(job);
        // wake is copied under the lock and called after releasing it, so the callback runs
        // without the hub's lock held.
        wake = wake_;
    }
    if (wake)
        wake();
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, std::chrono::milliseconds(wait_ms), [&] { return job->done || closed_; });
    // On timeout, or on close before completion, the job stays queued and may still run later with
    // its result discarded.
    if (!job->done)
        return false;
    result = job->result;
    return true;
}

void PanelHub::run_posted() {
    std::deque<std::shared_ptr<Job>> jobs;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Swapping takes every queued job at once; each fn then runs without the lock, so it may
        // itself publish or set a picture.
        jobs.swap(jobs_);
    }
    for (auto& job : jobs) {
        std::string r = job->fn();
        std::lock_guard<std::mutex> lock(mu_);
        job->result = std::move(r);
        job->done = true;
    }
    // A single notify after the batch wakes all run() callers, and each checks its own done flag.
    if (!jobs.empty())
        cv_.notify_all();
}

void PanelHub::set_wake(std::function<void()> wake) {
    std::lock_guard<std::mutex> lock(mu_);
    wake_ = std::move(wake);
}

void PanelHub::close() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        closed_ = true;
    }
    cv_.notify_all();
}

bool PanelHub::closed() {
    std::lock_guard<std::mutex> lock(mu_);
    return closed_;
}

} // namespace vb
