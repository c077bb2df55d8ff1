// The request server on DIR/run/dev.sock: fixed-size BoardRequest records
// in, BoardReply records out, any number per connection. A request goes to
// the model named by its dev field; the board answers for the rest.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>

#include "board/core.h"

namespace vb {
namespace {

// Connections left open by board programs; beyond this the oldest wait.
constexpr size_t kMaxConnections = 256;

struct Conn {
    std::string in; // bytes of a request not yet complete
    int peer_pid = 0;
};

int s_listen_fd = -1;
std::map<int, Conn> s_conns;
int s_current_peer = 0;

void drop(int fd) {
    unwatch_fd(fd);
    close(fd);
    s_conns.erase(fd);
}

// A program killed by a power cut or reset can leave its next request in
// its connection; the unit it belonged to is gone, so it is never served
// (a repeated reset command would otherwise reset the new boot too). Every
// client waits for its reply, so a peer that closed its end has ended.
bool peer_gone(int fd, const Conn& c) {
    pollfd p = {fd, POLLRDHUP, 0};
    if (poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP)) != 0)
        return true;
    return c.peer_pid > 0 && kill(c.peer_pid, 0) < 0 && errno == ESRCH;
}

void serve(const BoardRequest& rq, BoardReply& rp) {
    std::string dev(rq.dev, strnlen(rq.dev, sizeof rq.dev));
    const Model* m = model_named(dev);
    if (m == nullptr || m->request == nullptr) {
        rp.ret = -1;
        error("request for an unknown device " + json_str(dev));
        return;
    }
    m->request(rq, rp);
}

void on_conn(int fd) {
    char buf[1024];
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        drop(fd);
        return;
    }
    if (n < 0)
        return;
    Conn& c = s_conns[fd];
    if (peer_gone(fd, c)) {
        drop(fd);
        return;
    }
    c.in.append(buf, static_cast<size_t>(n));
    while (c.in.size() >= sizeof(BoardRequest)) {
        BoardRequest rq;
        memcpy(&rq, c.in.data(), sizeof rq);
        c.in.erase(0, sizeof rq);
        BoardReply rp;
        memset(&rp, 0, sizeof rp);
        s_current_peer = c.peer_pid;
        serve(rq, rp);
        s_current_peer = 0;
        // The reply is small; a peer that does not read it only hurts itself.
        if (send(fd, &rp, sizeof rp, MSG_DONTWAIT | MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof rp)) {
            drop(fd);
            return;
        }
    }
}

void on_accept() {
    for (;;) {
        int fd = accept4(s_listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        if (s_conns.size() >= kMaxConnections)
            drop(s_conns.begin()->first);
        Conn& c = s_conns[fd];
        struct ucred cred;
        socklen_t len = sizeof cred;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0)
            c.peer_pid = cred.pid;
        watch_fd(fd, [fd] { on_conn(fd); });
    }
}

} // namespace

int request_peer_pid() { return s_current_peer; }

int dev_socket_open(const std::string& path) {
    s_listen_fd = bound_socket(SOCK_STREAM, path);
    if (s_listen_fd < 0 || listen(s_listen_fd, 64) < 0)
        return -1;
    watch_fd(s_listen_fd, on_accept);
    return 0;
}

} // namespace vb
