// The safety interlocks, end to end: the programs refuse to run outside a
// board and touch nothing; inside, nothing has the capabilities to reach
// the host's clock.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "tests/board/harness.h"

namespace {

using vbtest::Board;

constexpr int kWaitMs = 30000;
// The host clock must still read a year after this.
constexpr time_t kLongAgo = 1700000000; // 2023-11

struct Outcome {
    int status = -1;
    std::string output;
};

// Runs `program` on the host with an empty working directory and HOME,
// and a clean environment; what it printed and its exit status.
Outcome run_outside(const std::string& program, const std::string& dir) {
    Outcome o;
    std::string out = dir + "/../output-" + program.substr(program.rfind('/') + 1);
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        if (chdir(dir.c_str()) < 0)
            _exit(126);
        std::string home = "HOME=" + dir;
        char* env[] = {const_cast<char*>("PATH=/usr/bin:/bin"), const_cast<char*>(home.c_str()), nullptr};
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        execve(program.c_str(), argv, env);
        _exit(127);
    }
    int status;
    waitpid(pid, &status, 0);
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    o.output = vbtest::read_text(out);
    return o;
}

TEST(BoardSafety, ProgramsRefuseOutsideABoardAndTouchNothing) {
    char templ[] = "/tmp/vbsafe-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    std::string top = templ;
    std::string dir = top + "/cwd";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    for (const char* name : {"dvrctl", "gpsfeed", "gpslog", "vboard-shim", "vboard-init"}) {
        Outcome o = run_outside(vbtest::bin_dir() + "/" + name, dir);
        EXPECT_NE(o.status, 0) << name;
        EXPECT_NE(o.status, 127) << name << " did not start at all";
        EXPECT_NE(o.output.find("board"), std::string::npos) << name << ": " << o.output;
        EXPECT_EQ(vbtest::read_text(dir + "/.keep"), "");
    }
    // Nothing was created where they ran.
    DIR* d = opendir(dir.c_str());
    ASSERT_NE(d, nullptr);
    int entries = 0;
    while (readdir(d) != nullptr)
        ++entries;
    closedir(d);
    EXPECT_EQ(entries, 2); // . and ..
    vbtest::remove_tree(top);
}

TEST(BoardSafety, TheBoardHasNoCapabilities) {
    Board b;
    ASSERT_EQ(b.start("1s exec grep CapEff /proc/self/status; date -s 2001-01-01; echo date-status=$?\n", 10,
                      {"--no-controller", "--for", "1h"}),
              0);
    ASSERT_TRUE(b.wait_for("proc", {{"name", "exec"}, {"event", "exit"}}, kWaitMs));
    ASSERT_EQ(b.stop(), 0) << b.output();
    std::string log = b.log("exec");
    EXPECT_NE(log.find("CapEff:\t0000000000000000"), std::string::npos) << log;
    EXPECT_NE(log.find("date-status=1"), std::string::npos) << log;
    EXPECT_GT(time(nullptr), kLongAgo); // the host's clock is where it was
}

// The sandbox's root is the host's root without capabilities, and the
// kernel lets such a process write some of its settings: they are
// read-only on the board (the recorder asks to drop the page cache).
TEST(BoardSafety, TheKernelSettingsAreReadOnly) {
    Board b;
    ASSERT_EQ(b.start("1s exec test -w /proc/sys/vm/drop_caches; echo drop-writable=$?; "
                      "test -w /proc/sys/kernel/hostname; echo sysctl-writable=$?\n",
                      10, {"--no-controller", "--for", "1h"}),
              0);
    ASSERT_TRUE(b.wait_for("proc", {{"name", "exec"}, {"event", "exit"}}, kWaitMs));
    ASSERT_EQ(b.stop(), 0) << b.output();
    std::string log = b.log("exec");
    EXPECT_NE(log.find("drop-writable=1"), std::string::npos) << log;
    EXPECT_NE(log.find("sysctl-writable=1"), std::string::npos) << log;
}

} // namespace
