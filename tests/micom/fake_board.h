// A board folder of one's own for a unit test: the platform layer's MICOM
// and I2C requests and its trace entries reach this fake instead of a
// board. `answer` decides each reply (default: success, value unchanged).
#pragma once

#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board/proto.h"
#include "platform/vboard/board_client.h"

// Each instance owns a temporary directory with a stream socket for requests and a datagram socket
// for traces. One thread serves both until the destructor writes to the stop pipe, and the results
// are kept under lock_ for the test thread to read.
class FakeBoard {
public:
    // A copy of one received request: the device name without trailing NULs, the op and its first
    // four arguments.
    struct Request {
        std::string dev;
        int op;
        int arg[4];
    };
    // Called on the serving thread for each request without holding the lock, so set it before the
    // first request arrives.
    std::function<BoardReply(const BoardRequest&)> answer;

    FakeBoard() {
        char tmpl[] = "/tmp/dvr-micom-XXXXXX";
        // mkdtemp fills in the X characters of tmpl, and the result is copied into dir_ before
        // tmpl goes out of scope.
        dir_ = mkdtemp(tmpl);
        dev_ = bind_socket(SOCK_STREAM, dir_ + "/dev.sock");
        listen(dev_, 8);
        trace_ = bind_socket(SOCK_DGRAM, dir_ + "/trace.sock");
        if (pipe(stop_) != 0) perror("pipe");
        // Points the platform layer at this directory. The thread starts last, after every
        // descriptor it polls exists.
        vb_set_dir(dir_.c_str());
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeBoard() {
        // One byte on the pipe wakes the serving thread's poll and makes it return, so join does
        // not wait for a new connection.
        if (write(stop_[1], "x", 1) != 1) perror("write");
        thread_.join();
        close(dev_);
        close(trace_);
        close(stop_[0]);
        close(stop_[1]);
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing inside the destructor.
        std::filesystem::remove_all(dir_, ec);
    }
    FakeBoard(const FakeBoard&) = delete;
    FakeBoard& operator=(const FakeBoard&) = delete;

    const std::string& dir() const { return dir_; }
    std::vector<Request> requests() {
        std::lock_guard<std::mutex> hold(lock_);
        return requests_;
    }
    // "req:val" of each MICOM request, in order.
    std::vector<std::string> micom() {
        std::vector<std::string> out;
        for (auto& r : requests())
            if (r.dev == "micom") out.push_back(std::to_string(r.op) + ":" + std::to_string(r.arg[0]));
        return out;
    }
    // Trace datagrams received so far (waits until the queue is drained).
    std::vector<std::string> traces() {
        // Polls up to 50 times, sleeping 2 ms while a datagram is still unread, so traces the
        // serving thread has not yet taken get counted.
        for (int i = 0; i < 50; ++i) {
            pollfd p = {trace_, POLLIN, 0};
            if (poll(&p, 1, 0) == 0) break;
            usleep(2000);
        }
        std::lock_guard<std::mutex> hold(lock_);
        return traces_;
    }
    void clear() {
        std::lock_guard<std::mutex> hold(lock_);
        requests_.clear();
        traces_.clear();
    }

private:
    std::string dir_;
    int dev_ = -1, trace_ = -1, stop_[2] = {-1, -1};
    std::thread thread_;
    std::mutex lock_;
    std::vector<Request> requests_;
    std::vector<std::string> traces_;

    static int bind_socket(int type, const std::string& path) {
        int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
        sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        // snprintf truncates a path longer than sun_path instead of overflowing it.
        snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) perror("bind");
        return fd;
    }
    void take_trace() {
        char buf[2048];
        ssize_t n = recv(trace_, buf, sizeof buf, 0);
        if (n <= 0) return;
        std::lock_guard<std::mutex> hold(lock_);
        traces_.emplace_back(buf, static_cast<size_t>(n));
    }
    // One connection: requests until the client closes it.
    void serve_client(int c) {
        BoardRequest rq;
        // MSG_WAITALL waits for a whole request; a short read or a closed connection ends the
        // loop.
        while (recv(c, &rq, sizeof rq, MSG_WAITALL) == static_cast<ssize_t>(sizeof rq)) {
            BoardReply rp = {};
            // The default reply is success with the first argument echoed back, unless answer
            // replaces it.
            rp.val[0] = rq.arg[0];
            if (answer) rp = answer(rq);
            {
                std::lock_guard<std::mutex> hold(lock_);
                // strnlen bounds the name in case dev fills its array without a terminating NUL.
                Request r{std::string(rq.dev, strnlen(rq.dev, sizeof rq.dev)), rq.op, {}};
                memcpy(r.arg, rq.arg, sizeof r.arg);
                requests_.push_back(r);
            }
            // MSG_NOSIGNAL turns a closed peer into a failed send instead of SIGPIPE.
            if (send(c, &rp, sizeof rp, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof rp)) break;
        }
        close(c);
    }
    void serve() {
        for (;;) {
            pollfd p[3] = {{stop_[0], POLLIN, 0}, {dev_, POLLIN, 0}, {trace_, POLLIN, 0}};
            if (poll(p, 3, -1) < 0) continue;
            // Stop is checked first, and a pending trace is taken before a connection is served.
            // Serving a client blocks this loop until that client closes.
            if (p[0].revents) return;
            if (p[2].revents) take_trace();
            if (p[1].revents) {
                int c = accept4(dev_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) serve_client(c);
            }
        }
    }
};
