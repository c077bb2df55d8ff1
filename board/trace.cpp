// The trace: one JSON object per line in board-time order. Entries come
// from the board itself and, as datagrams, from the programs in the
// sandbox; every entry is stamped with the board time when it is written,
// so the file is ordered by construction.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>

#include "board/core.h"
#include "board/jsonl.h"

namespace vb {
namespace {

// The largest datagram kept: larger ones are cut and reported as errors.
constexpr size_t kMaxDatagram = 64 * 1024;

int s_trace_fd = -1;
int s_sock_fd = -1;
std::map<std::string, long> s_counts; // entries written, by kind

// --quiet-watchdog: the alive strobe (GPIO 0) and the MICOM keep-alive
// (request 10) are left out of the trace.
bool keepalive(const std::string& kind, const std::string& object) {
    std::string v;
    if (kind == "gpio")
        return json_field(object, "line", v) && v == "0";
    if (kind == "micom")
        return json_field(object, "req", v) && v == "10";
    return false;
}

// Datagram fields must not bring their own time or kind-less text.
bool datagram_ok(const std::string& fields) {
    if (!json_fields_valid(fields))
        return false;
    std::string object = "{" + fields + "}", value;
    return json_field(object, "kind", value) && !json_field(object, "t", value);
}

std::string kind_of(const std::string& fields) {
    std::string value;
    json_field("{" + fields + "}", "kind", value);
    return value;
}

void on_datagram() {
    static std::vector<char> buf(kMaxDatagram + 1);
    for (;;) {
        ssize_t n = recv(s_sock_fd, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n < 0)
            return;
        std::string fields(buf.data(), static_cast<size_t>(n) > kMaxDatagram ? kMaxDatagram : static_cast<size_t>(n));
        if (static_cast<size_t>(n) > kMaxDatagram || !datagram_ok(fields)) {
            error("bad trace datagram: " + fields.substr(0, 200));
            continue;
        }
        int64_t t = trace_raw(fields);
        live_entry(kind_of(fields), fields, t);
    }
}

} // namespace

int trace_open(const std::string& path) {
    // Not emptied yet: a run that is refused leaves the last trace alone.
    s_trace_fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    return s_trace_fd < 0 ? -1 : 0;
}

int trace_start() { return s_trace_fd >= 0 && ftruncate(s_trace_fd, 0) == 0 ? 0 : -1; }

long trace_count(const std::string& kind) {
    auto it = s_counts.find(kind);
    return it == s_counts.end() ? 0 : it->second;
}

void trace_close() {
    if (s_trace_fd >= 0)
        close(s_trace_fd);
    s_trace_fd = -1;
}

int64_t trace_raw(const std::string& fields) {
    int64_t t = now_ms();
    std::string object = "{" + fields + "}", kind;
    json_field(object, "kind", kind);
    if (options().quiet_watchdog && keepalive(kind, object))
        return t;
    s_counts[kind]++;
    std::string line = "{\"t\":" + std::to_string(t);
    if (!fields.empty())
        line += "," + fields;
    line += "}";
    panel_entry(line);
    line += "\n";
    if (s_trace_fd >= 0 && write(s_trace_fd, line.data(), line.size()) < 0)
        fprintf(stderr, "vboard: trace write: %s\n", strerror(errno));
    return t;
}

int64_t trace(const char* kind, const std::string& fields) {
    std::string all = "\"kind\":" + json_str(kind);
    if (!fields.empty())
        all += "," + fields;
    int64_t t = trace_raw(all);
    live_entry(kind, all, t);
    return t;
}

std::string json_str(const std::string& s) {
    std::string out = "\"";
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7f || c >= 0x80) {
                // Bytes beyond ASCII pass when they form UTF-8 sequences;
                // stray ones become their Latin-1 code points.
                size_t len = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
                bool seq = len > 0 && i + len <= s.size();
                for (size_t k = 1; seq && k < len; ++k)
                    seq = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
                if (c >= 0x80 && seq) {
                    out.append(s, i, len);
                    i += len - 1;
                } else {
                    char esc[8];
                    snprintf(esc, sizeof esc, "\\u%04x", c);
                    out += esc;
                }
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

void error(const std::string& msg) {
    if (!options().live) // the live view shows it
        fprintf(stderr, "vboard: %s\n", msg.c_str());
    trace("error", "\"msg\":" + json_str(msg));
}

void fail(const std::string& msg) {
    error(msg);
    end_run(1);
}

void trace_drain() {
    if (s_sock_fd >= 0)
        on_datagram();
}

int trace_socket_open(const std::string& path) {
    s_sock_fd = bound_socket(SOCK_DGRAM, path);
    if (s_sock_fd < 0)
        return -1;
    // Room for bursts at high speed: senders block rather than lose entries.
    int size = 4 * 1024 * 1024;
    setsockopt(s_sock_fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    watch_fd(s_sock_fd, on_datagram);
    return 0;
}

} // namespace vb
