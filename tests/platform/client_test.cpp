// The board client: trace entries, device requests and their replies.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board/proto.h"
#include "platform/platform.h"
#include "platform/vboard/board_client.h"
#include "tests/common/command_recorder.h"
#include "tests/platform/helpers.h"

namespace {

// Zero-initialised so sun_path stays terminated. snprintf cuts a path longer than sun_path instead
// of writing past it.
sockaddr_un unix_addr(const std::string& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    return a;
}

// The board's end of /board/trace.sock.
struct TraceServer {
    int fd;
    explicit TraceServer(const std::string& path) {
        fd = socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un a = unix_addr(path);
        // Bound at the path the client sends its trace entries to, inside the fixture's board
        // folder.
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        struct timeval tv = {5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~TraceServer() { close(fd); }
    // One datagram is one entry. A datagram longer than 8192 bytes is cut to the buffer.
    std::string next() {
        char buf[8192];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        return n < 0 ? std::string("<none>") : std::string(buf, static_cast<size_t>(n));
    }
    // The next entry if one is already queued or comes within `ms`.
    std::string next_within(int ms) {
        pollfd p = {fd, POLLIN, 0};
        return poll(&p, 1, ms) > 0 ? next() : std::string("<none>");
    }
};

// The board's end of /board/dev.sock: records every request and answers
// with `reply`, several requests per connection.
struct DevServer {
    int fd;
    std::thread th;
    // Guards seen, which the serve thread appends to while the test thread reads it.
    std::mutex lock;
    std::vector<BoardRequest> seen;
    // Computes the answer to each request; tests use it to shape replies such as a failing op or a
    // fixed value.
    std::function<BoardReply(const BoardRequest&)> reply;

    DevServer(const std::string& path, std::function<BoardReply(const BoardRequest&)> r) : reply(std::move(r)) {
        fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a = unix_addr(path);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd, 4);
        // Started last, after fd, the bind and the listen are in place, so serve never accepts on
        // an unready socket.
        th = std::thread([this] { serve(); });
    }
    ~DevServer() {
        // Unblocks the accept in serve, which then fails and returns, so the join can finish.
        shutdown(fd, SHUT_RDWR);
        th.join();
        close(fd);
    }
    // Serves one connection at a time. Each request is a whole BoardRequest read with MSG_WAITALL.
    // A short read or a closed peer ends the connection.
    void serve() {
        for (;;) {
            int c = accept(fd, nullptr, nullptr);
            if (c < 0)
                return;
            BoardRequest rq;
            while (recv(c, &rq, sizeof rq, MSG_WAITALL) == static_cast<ssize_t>(sizeof rq)) {
                BoardReply rp = reply(rq);
                {
                    std::lock_guard<std::mutex> hold(lock);
                    // Recorded before the reply is sent, so once the client has its answer,
                    // requests() already holds the request.
                    seen.push_back(rq);
                }
                send(c, &rp, sizeof rp, MSG_NOSIGNAL);
            }
            close(c);
        }
    }
    std::vector<BoardRequest> requests() {
        std::lock_guard<std::mutex> hold(lock);
        // Returns a copy taken under the lock, so the caller can read it while the server keeps
        // appending.
        return seen;
    }
};

class BoardClient : public ::testing::Test {
  protected:
    // Each test points the platform at its own fresh folder, where the sockets and files below are
    // made.
    void SetUp() override { vb_set_dir(dir.path.c_str()); }
    TempDir dir;
};

// Outside a board nothing that acts on the machine runs, even with a
// board's sockets at hand: "halt" would be a script first in PATH that
// leaves a mark, and it is not run; the clock and power requests never
// reach the board; each refusal is said on standard error.
TEST_F(BoardClient, OutsideABoardHaltRunsNothing) {
    TraceServer trace(dir / "trace.sock");
    DevServer dev(dir / "dev.sock", [](const BoardRequest&) { return BoardReply{}; });
    // A halt script that only creates the "ran" file, found first once the folder heads PATH.
    std::ofstream(dir / "halt") << "#!/bin/sh\ntouch '" << (dir / "ran") << "'\n";
    chmod((dir / "halt").c_str(), 0755);
    // Falls back to a default when PATH is unset, since getenv would return null.
    const std::string oldPath = getenv("PATH") != nullptr ? getenv("PATH") : "/usr/bin:/bin";
    setenv("PATH", (dir.path + ":" + oldPath).c_str(), 1);
    MachineUnguarded unguarded; // the product's own path: no recorder
    ASSERT_EQ(plat_in_board(), 0);

    testing::internal::CaptureStderr();
    EXPECT_EQ(plat_system("halt"), -1);
    const char* const argv[] = {"halt", nullptr};
    EXPECT_EQ(plat_spawn(argv), -1);
    EXPECT_EQ(plat_spawn_nowait(argv), -1);
    EXPECT_EQ(plat_kill(getpid(), 0), -1);
    EXPECT_EQ(plat_kill_all(SIGTERM), -1);
    EXPECT_EQ(plat_settime(1), -1);
    EXPECT_EQ(plat_reboot(), -1);
    const std::string said = testing::internal::GetCapturedStderr();
    // PATH is restored before any check, so a failing check does not leave the folder in PATH.
    setenv("PATH", oldPath.c_str(), 1);

    EXPECT_NE(access((dir / "ran").c_str(), F_OK), 0) << "halt ran";
    EXPECT_TRUE(dev.requests().empty()) << "a request reached the board";
    EXPECT_EQ(trace.next_within(100), "<none>") << "something was traced";
    // The plat_kill message is matched only up to its argument, which holds this process's pid.
    for (const char* text : {"plat_system: not inside a virtual board, refused: halt\n",
                             "plat_spawn: not inside a virtual board, refused: halt\n",
                             "plat_spawn_nowait: not inside a virtual board, refused: halt\n",
                             "plat_kill: not inside a virtual board, refused: ",
                             "plat_kill_all: not inside a virtual board, refused: 15\n",
                             "plat_settime: not inside a virtual board, refused: 1\n",
                             "plat_reboot: not inside a virtual board, refused\n"})
        EXPECT_NE(said.find(text), std::string::npos) << text << " in\n" << said;
}

// A test's recorder takes every call that would act on the machine: what
// it receives, and the result it gives.
TEST_F(BoardClient, RecorderTakesTheCallsInstead) {
    // A board socket is present, to show that the recorder keeps every call away from it.
    DevServer dev(dir / "dev.sock", [](const BoardRequest&) { return BoardReply{}; });
    CommandRecorder rec;
    // Only the "sh" kind answers 7, which plat_system returns; every other kind answers 0.
    rec.answer([](const CommandRecorder::Command& c) { return c.kind == "sh" ? 7 : 0; });
    EXPECT_EQ(plat_system("halt"), 7);
    const char* const argv[] = {"fsck.vfat", "-awv", "/dev/a b", nullptr};
    EXPECT_EQ(plat_spawn(argv), 0);
    EXPECT_EQ(plat_spawn_nowait(argv), 0);
    EXPECT_EQ(plat_kill(1234, SIGUSR2), 0);
    // The refused kill is not recorded, so want has no entry for it. SIGUSR2 and SIGTERM show as
    // 12 and 15.
    EXPECT_EQ(plat_kill(0, SIGTERM), -1) << "a group or every process is never a target";
    EXPECT_EQ(plat_kill_all(SIGTERM), 0);
    EXPECT_EQ(plat_settime(1000000000), 0);
    EXPECT_EQ(plat_reboot(), 0);
    // The argv is joined with single spaces and nothing quoted, so "/dev/a b" appears as it
    // stands.
    const std::vector<std::pair<std::string, std::string>> want = {
        {"sh", "halt"},           {"exec", "fsck.vfat -awv /dev/a b"}, {"spawn", "fsck.vfat -awv /dev/a b"},
        {"kill", "1234 12"},      {"killall", "15"},                  {"settime", "1000000000"},
        {"reboot", ""},
    };
    const std::vector<CommandRecorder::Command> got = rec.all();
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].kind, want[i].first) << i;
        EXPECT_EQ(got[i].text, want[i].second) << i;
    }
    EXPECT_TRUE(dev.requests().empty());
}

TEST_F(BoardClient, GpioWriteIsTraced) {
    TraceServer trace(dir / "trace.sock");
    plat_gio_written(46, 1);
    // The trace carries the entry's fields without the outer braces.
    EXPECT_EQ(trace.next(), "\"kind\":\"gpio\",\"line\":46,\"value\":1");
}

TEST_F(BoardClient, JsonStringEscapesAndTruncatesWhole) {
    struct Case {
        const char* text;
        unsigned size;
        const char* json;
    };
    // The size counts the terminating NUL. "abcdef" at 6 leaves 5 characters: two quotes and
    // "abc". "a\"bc" at 5 gets "\"a\"", because the escaped quote would need 2 more bytes. At 2
    // even the quotes do not fit, so the result is empty.
    const Case cases[] = {
        {"plain", 64, "\"plain\""},
        {"q\"b\\n\nt\t\x01", 64, "\"q\\\"b\\\\n\\nt\\t\\u0001\""},
        {"abcdef", 6, "\"abc\""},       // room for 3 characters and the quotes
        {"a\"bc", 5, "\"a\""},          // never half an escape
        {"abc", 2, ""},
        {nullptr, 8, "\"\""},
    };
    for (const Case& c : cases) {
        char out[64];
        vb_json_str(out, c.size, c.text);
        EXPECT_STREQ(out, c.json) << (c.text ? c.text : "(null)");
    }
}

TEST_F(BoardClient, MicomRequestsRoundTripOnOneConnection) {
    DevServer dev(dir / "dev.sock", [](const BoardRequest& rq) {
        BoardReply rp{};
        // Op 0x77 fails; every reply carries ten times the first argument.
        rp.ret = rq.op == 0x77 ? -1 : 0;
        rp.val[0] = rq.arg[0] * 10;
        return rp;
    });
    int fd = plat_micom_open();
    ASSERT_GE(fd, 0);
    int32_t v = 126;
    // The reply's val[0] is written back into v: 126 becomes 1260.
    EXPECT_EQ(plat_micom_request(fd, 0x4004, &v), 0);
    EXPECT_EQ(v, 1260);
    v = 1;
    EXPECT_EQ(plat_micom_request(fd, 0x77, &v), -1); // the model's own failure
    EXPECT_EQ(plat_micom_close(fd), 0);

    auto rqs = dev.requests();
    // Only the two requests reach the board; opening and closing send none.
    ASSERT_EQ(rqs.size(), 2u);
    EXPECT_STREQ(rqs[0].dev, "micom");
    EXPECT_EQ(rqs[0].op, 0x4004);
    EXPECT_EQ(rqs[0].arg[0], 126);
}

TEST_F(BoardClient, DevicesFailToOpenWithoutABoard) {
    // The fixture's folder has no dev.sock, so neither open finds a board.
    EXPECT_LT(plat_micom_open(), 0);
    EXPECT_LT(plat_i2c_open("/dev/i2c/1"), 0);
}

TEST_F(BoardClient, I2cTransfersCarryTheSmbusArguments) {
    DevServer dev(dir / "dev.sock", [](const BoardRequest& rq) {
        BoardReply rp{};
        rp.val[0] = 0xBEEF;
        return rp;
    });
    int fd = plat_i2c_open("/dev/i2c/1");
    ASSERT_GE(fd, 0);
    // Setting the slave is request op 0 with the address as its first argument.
    EXPECT_EQ(plat_i2c_set_slave(fd, 0x48), 0);
    uint16_t data = 0x12;
    // A transfer is op 1 with arguments {read_write, command, size, data}.
    EXPECT_EQ(plat_i2c_smbus(fd, 0, 0x05, 2, &data), 0);
    EXPECT_EQ(data, 0x12); // a write leaves the data alone
    EXPECT_EQ(plat_i2c_smbus(fd, 1, 0x06, 3, &data), 0);
    EXPECT_EQ(data, 0xBEEF);
    plat_i2c_close(fd);

    auto rqs = dev.requests();
    ASSERT_EQ(rqs.size(), 3u);
    EXPECT_STREQ(rqs[0].dev, "i2c");
    EXPECT_EQ(rqs[0].op, 0);
    EXPECT_EQ(rqs[0].arg[0], 0x48);
    const int32_t write_args[4] = {0, 0x05, 2, 0x12};
    const int32_t read_args[4] = {1, 0x06, 3, 0x12};
    EXPECT_EQ(rqs[1].op, 1);
    EXPECT_TRUE(std::equal(write_args, write_args + 4, rqs[1].arg));
    // The read request still carries 0x12, because the write left data unchanged.
    EXPECT_TRUE(std::equal(read_args, read_args + 4, rqs[2].arg));
}


// The mount table path lies inside the board folder.
TEST_F(BoardClient, MountTableIsTheBoards) { EXPECT_EQ(std::string(plat_mounts_path()), dir / "mounts"); }

} // namespace
