// command_recorder.h - what a unit test's code would have done to the
// machine, captured instead: while a CommandRecorder lives, every shell
// command, program run, signal, clock setting and reboot of the product
// reaches it (platform.h) and runs nothing.
//
//   CommandRecorder rec;
//   voice_play(settings, 6);
//   EXPECT_EQ(rec.shell(), (std::vector<std::string>{"amixer set 'Mono DAC' 80 -q", ...}));
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"

class CommandRecorder : public PlatRecorder {
public:
    struct Command {
        std::string kind; // "sh", "exec", "spawn", "kill", "killall", "reboot", "settime"
        std::string text;
    };
    // Decides each call's result; by default every call succeeds (0).
    using Answer = std::function<int(const Command&)>;

    CommandRecorder();
    ~CommandRecorder(); // puts back the recorder installed before
    CommandRecorder(const CommandRecorder&) = delete;
    CommandRecorder& operator=(const CommandRecorder&) = delete;

    void answer(Answer a);
    std::vector<Command> all();
    // The texts of the shell commands, in order.
    std::vector<std::string> shell();
    void clear();

private:
    static int take_call(PlatRecorder* self, const char* kind, const char* text);
    PlatRecorder* previous_;
    std::mutex lock_;
    std::vector<Command> seen_;
    Answer answer_;
};

// While it lives, no recorder is installed: the product's own path (the
// refusal outside a board) is what a test sees.
class MachineUnguarded {
public:
    MachineUnguarded() : previous_(plat_set_recorder(nullptr)) {}
    ~MachineUnguarded() { plat_set_recorder(previous_); }
    MachineUnguarded(const MachineUnguarded&) = delete;
    MachineUnguarded& operator=(const MachineUnguarded&) = delete;

private:
    PlatRecorder* previous_;
};

// The recorder every unit test program starts with (tests/common/unit_main):
// any call that reaches it fails the running test, naming the command.
void InstallMachineGuard(void);
