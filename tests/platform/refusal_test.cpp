// Outside a board sandbox the vboard build refuses to run and reaches
// nothing of the host.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/vboard/board_client.h"
#include "tests/platform/helpers.h"

namespace {

struct Outcome {
    int status; // exit status, -1 when it did not exit
    std::string err;
};

// Runs `program` in `cwd` with only the given environment.
Outcome run(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env,
            const std::string& cwd, const std::string& err_file) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || dup2(fd, 2) < 0 || chdir(cwd.c_str()) < 0)
            _exit(127);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    std::ifstream f(err_file);
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, text};
}

Outcome run_probe(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& cwd,
                  const std::string& err_file) {
    return run(PLATFORM_PROBE, args, env, cwd, err_file);
}

int entries(const std::string& dir) {
    int n = 0;
    DIR* d = opendir(dir.c_str());
    for (struct dirent* e; d != nullptr && (e = readdir(d)) != nullptr;)
        n += e->d_name[0] != '.';
    if (d != nullptr)
        closedir(d);
    return n;
}

TEST(Refusal, ProgramOutsideABoardStopsBeforeDoingAnything) {
    TempDir out;
    TempDir cwd;
    const std::vector<std::vector<std::string>> envs = {
        {"PATH=/usr/bin:/bin"},
        {"PATH=/usr/bin:/bin", "VBOARD_SANDBOX=1"}, // marked, but in the host's namespace and without a clock
    };
    for (const auto& env : envs) {
        Outcome o = run_probe({out / "ran"}, env, cwd.path, out / "stderr");
        EXPECT_EQ(o.status, 1);
        EXPECT_NE(o.err.find("platform_probe: not inside a virtual board"), std::string::npos) << o.err;
        EXPECT_NE(o.err.find("start it with vboard"), std::string::npos) << o.err;
        EXPECT_NE(access((out / "ran").c_str(), F_OK), 0) << "the program went on";
        EXPECT_EQ(entries(cwd.path), 0) << "the program created files";
    }
}

// The product programs of this build, when built: started on the host they
// must refuse before doing anything.
TEST(Refusal, ProductProgramsRefuseOutsideABoard) {
    TempDir out;
    TempDir cwd;
    int checked = 0;
    for (const char* name : {"dvrctl", "gpsfeed", "gpslog"}) {
        std::string program = std::string(PRODUCT_BIN_DIR) + "/" + name;
        if (access(program.c_str(), X_OK) != 0)
            continue;
        ++checked;
        for (const auto& env : {std::vector<std::string>{"PATH=/usr/bin:/bin"},
                                std::vector<std::string>{"PATH=/usr/bin:/bin", "VBOARD_SANDBOX=1"}}) {
            Outcome o = run(program, {}, env, cwd.path, out / "stderr");
            EXPECT_EQ(o.status, 1) << name;
            EXPECT_EQ(o.err.rfind(std::string(name) + ": not inside a virtual board", 0), 0u) << o.err;
            EXPECT_EQ(entries(cwd.path), 0) << name << " created files";
        }
    }
    if (checked == 0)
        GTEST_SKIP() << "no product program built in " << PRODUCT_BIN_DIR;
}

TEST(Refusal, BoardServicesFailOutsideABoard) {
    TempDir out;
    Outcome o = run_probe({"--outside"}, {"PATH=/usr/bin:/bin"}, out.path, out / "stderr");
    EXPECT_EQ(o.status, 0) << o.err;
}

TEST(Refusal, SandboxCheckNeedsClockAndOwnUserNamespace) {
    TempDir dir;
    FakeClock clock(dir / "clock", 1.0, 0, 0);
    struct Case {
        const char* clock;
        const char* uid_map;
        int result;
    };
    std::ofstream(dir / "own") << "         0       1000          1\n";
    std::ofstream(dir / "host") << "         0          0 4294967295\n";
    std::ofstream(dir / "bad") << "junk\n";
    const Case cases[] = {
        {"clock", "own", 0},
        {"clock", "host", -1},
        {"clock", "bad", -1},
        {"clock", "missing", -1},
        {"missing", "own", -1},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(vb_check_board((dir / c.clock).c_str(), (dir / c.uid_map).c_str(), why), c.result)
            << c.clock << " " << c.uid_map;
        EXPECT_EQ(why.empty(), c.result == 0);
    }
}

} // namespace
