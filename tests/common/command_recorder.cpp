/*
 * Installs a CommandRecorder as the platform's recorder when it is built, keeps the recorder it
 * replaced and puts that back when it is destroyed, so recorders nest like a stack. take_call logs
 * each command under the mutex, then hands it to the answer function, or returns 0 when none is
 * set. guard_call backs the default guard, failing the running test and returning -1.
 */
#include "tests/common/command_recorder.h"

#include <gtest/gtest.h>

CommandRecorder::CommandRecorder() {
    take = take_call;
    previous_ = plat_set_recorder(this);
}

CommandRecorder::~CommandRecorder() { plat_set_recorder(previous_); }

void CommandRecorder::answer(Answer a) {
    std::lock_guard<std::mutex> hold(lock_);
    answer_ = std::move(a);
}

std::vector<CommandRecorder::Command> CommandRecorder::all() {
    std::lock_guard<std::mutex> hold(lock_);
    return seen_;
}

std::vector<std::string> CommandRecorder::shell() {
    std::vector<std::string> out;
    for (const Command& c : all())
        if (c.kind == "sh")
            out.push_back(c.text);
    return out;
}

void CommandRecorder::clear() {
    std::lock_guard<std::mutex> hold(lock_);
    seen_.clear();
}

int CommandRecorder::take_call(PlatRecorder* self, const char* kind, const char* text) {
    CommandRecorder* r = static_cast<CommandRecorder*>(self);
    Command c{kind, text};
    Answer a;
    {
        std::lock_guard<std::mutex> hold(r->lock_);
        r->seen_.push_back(c);
        // The answer is copied under the lock, so an answer() call made meanwhile does not change
        // how this call is answered.
        a = r->answer_;
    }
    // Outside the lock: an answer may block (a prompt that plays on).
    return a ? a(c) : 0;
}

namespace {

int guard_call(PlatRecorder*, const char* kind, const char* text) {
    ADD_FAILURE() << "a unit test reached the machine (" << kind << "): " << text
                  << " -- install a CommandRecorder and assert on the command";
    return -1;
}

PlatRecorder s_guard = {guard_call};

} // namespace

void InstallMachineGuard(void) { plat_set_recorder(&s_guard); }
