// Action lines for the input model (from scenario files and the prompt):
// any line must be taken or refused, and what it schedules must end.
// Run: fuzz_input_actions CORPUS_DIR
#include <ftw.h>
#include <stddef.h>
#include <stdio.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/platform/fake_board.h"

namespace {
int64_t s_now = 0;
char s_dir[] = "/tmp/fuzz-input-XXXXXX";

int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }
void remove_dir() { nftw(s_dir, remove_entry, 16, FTW_DEPTH | FTW_PHYS); }
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (mkdtemp(s_dir) == nullptr)
        abort();
    atexit(remove_dir);
    fake_board::reset(s_dir);
    mkdir((std::string(s_dir) + "/run").c_str(), 0755);
    const vb::Model* m = fake_board::model("input");
    std::vector<std::string> args;
    m->sandbox_args(args);
    m->power_on();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 256)
        return 0;
    std::string err;
    fake_board::act(std::string(reinterpret_cast<const char*>(data), size), err);
    // Let everything the line scheduled run (a shake lasts at most 10 s).
    s_now += 11000;
    fake_board::advance(s_now);
    fake_board::model("input")->tick();
    fake_board::errors.clear();
    return 0;
}
