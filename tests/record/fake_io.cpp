// fake_io.cpp - see fake_io.h.
#include "tests/record/fake_io.h"

#include <signal.h>

#include "app/main.h"
#include "app/record/enc_shutdown.h"
#include "app/record/state.h"

namespace {

FakeIo* s_fake = nullptr;

FakeIo& fake() { return *s_fake; }

std::string name_of_pid(int pid) {
    for (const auto& [name, p] : fake().procs)
        if (p == pid)
            return name;
    return std::to_string(pid);
}

void f_sleep(unsigned ms) { fake().advance(ms); }

int f_shell(const char* cmd) {
    FakeIo& f = fake();
    const std::string c = cmd;
    f.log("sh " + c);
    if (c == REC_LIVENESS_SCRIPT) {
        const size_t i = std::min(static_cast<size_t>(f.scriptRuns), f.script.size() - 1);
        ++f.scriptRuns;
        f.files.erase(REC_LIVE_FILE);
        f.files.erase(REC_DEAD_FILE);
        if (f.script[i] == "live")
            f.files.insert(REC_LIVE_FILE);
        else if (f.script[i] == "dead")
            f.files.insert(REC_DEAD_FILE);
    } else if (c.rfind("rm ", 0) == 0) {
        f.files.erase(c.substr(3));
    } else if (c == "halt" && f.haltWorks) {
        throw PowerCut{"halt"};
    }
    return 0;
}

int f_find(const char* name) {
    auto it = fake().procs.find(name);
    return it == fake().procs.end() ? -1 : it->second;
}

int f_signal(int pid, int sig) {
    FakeIo& f = fake();
    const std::string who = name_of_pid(pid);
    f.log("kill " + who + " " + std::to_string(sig));
    if (who == REC_RECORDER_NAME && sig == SIGUSR2 && f.answerAfterMs >= 0 && f.answerAt < 0) {
        f.answerAt = f.now + f.answerAfterMs;
        f.advance(0);
    }
    if (sig == SIGKILL)
        f.procs.erase(who);
    return 0;
}

int f_exists(const char* path) { return fake().files.count(path) ? 1 : 0; }

int f_prompt(EnvData*, int n) {
    fake().log("prompt " + std::to_string(n));
    return 1;
}

int f_server(RecServerCmd cmd, int arg) {
    fake().log(std::string(RecServerCmdName(cmd)) + "(" + std::to_string(arg) + ")");
    return 0;
}

int f_micom(EnvData*, RecMicomCmd cmd, int arg) {
    FakeIo& f = fake();
    f.log(std::string(RecMicomCmdName(cmd)) + "(" + std::to_string(arg) + ")");
    const bool down = cmd == MC_HALT || cmd == MC_LOW_BATTERY || cmd == MC_HIGH_TEMP || cmd == MC_TIMER_OFF ||
                      cmd == MC_POWER_KEY;
    if (down && f.micomCuts && f.micomResult >= 0)
        throw PowerCut{RecMicomCmdName(cmd)};
    return f.micomResult;
}

int f_supply_on(void) { return fake().supplyOn; }

void f_save(EnvData*) { fake().log("save"); }

int f_transparency(int value) {
    fake().log("transparency " + std::to_string(value));
    return 0;
}

void f_lamp(int line, int value) { fake().log("gpio " + std::to_string(line) + " " + std::to_string(value)); }

const RecordIo kFake = {f_sleep, f_shell,     f_find, f_signal,       f_exists, f_prompt,
                        f_server, f_micom,    f_supply_on, f_save, f_transparency, f_lamp};

} // namespace

FakeIo::FakeIo() {
    s_fake = this;
    previous_ = RecordIo_set(&kFake);
    RecordState_reset(g_rec);
    g_avi_stop = 0;
}

FakeIo::~FakeIo() {
    RecordIo_set(previous_);
    s_fake = nullptr;
}

void FakeIo::log(const std::string& what) { steps.push_back({now, what}); }

void FakeIo::advance(long long ms) {
    const long long until = now + ms;
    if (answerAt >= 0 && answerAt <= until) {
        now = answerAt;
        answerAt = -1;
        g_avi_stop = 1;
        log("answer");
    }
    now = until;
    if (now > budgetMs)
        throw PowerCut{"budget"};
}

std::vector<std::string> FakeIo::texts(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const Step& s : steps)
        if (s.what.rfind(prefix, 0) == 0)
            out.push_back(s.what);
    return out;
}

std::vector<long long> FakeIo::times(const std::string& what) const {
    std::vector<long long> out;
    for (const Step& s : steps)
        if (s.what == what)
            out.push_back(s.t);
    return out;
}

int FakeIo::count(const std::string& what) const { return static_cast<int>(times(what).size()); }

int FakeIo::find(const std::string& what, int from) const {
    for (size_t i = static_cast<size_t>(from + 1); i < steps.size(); ++i)
        if (steps[i].what == what)
            return static_cast<int>(i);
    return -1;
}
