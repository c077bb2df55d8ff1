// Scenario text: any bytes parse or fail with a message, never crash; a
// parsed scenario keeps its promises (ordered times, an action per line).
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "board/scenario_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<vb::ScenarioLine> lines;
    std::string err;
    if (vb::parse_scenario(text, lines, err) < 0) {
        if (err.empty())
            abort();
        return 0;
    }
    int64_t prev = 0;
    for (const vb::ScenarioLine& l : lines) {
        if (l.t < prev || l.t > vb::kDurationMaxMs || l.words.empty())
            abort();
        prev = l.t;
    }
    int64_t ms;
    vb::parse_duration(text, ms);
    return 0;
}
