// amixer: "set CONTROL VALUE [-q]" (or sset) traced as a `mixer` entry.
// The board has no sound card; the value is only recorded.
#include <stdio.h>
#include <stdlib.h>

#include "board/proto.h"
#include "board/shim/shim.h"

namespace shim {

namespace {

int set_control(const Args& a) {
    bool quiet = false;
    Args words;
    for (size_t i = 1; i < a.size(); ++i) {
        if (a[i] == "-q" || a[i] == "--quiet")
            quiet = true;
        else
            words.push_back(a[i]);
    }
    if (words.size() != 3 || (words[0] != "set" && words[0] != "sset")) {
        fprintf(stderr, "amixer: this board's amixer knows only: set CONTROL VALUE [-q]\n");
        return 1;
    }
    char* end = nullptr;
    long value = strtol(words[2].c_str(), &end, 10);
    if (words[2].empty() || *end != '\0') {
        fprintf(stderr, "amixer: invalid value %s\n", words[2].c_str());
        return 1;
    }
    vb_tracef("\"kind\":\"mixer\",\"control\":%s,\"value\":%ld", json(words[1]).c_str(), value);
    if (!quiet)
        printf("Simple mixer control '%s',0\n  Mono: %ld\n", words[1].c_str(), value);
    return 0;
}

} // namespace

int tool_amixer(const Args& a) {
    int code = set_control(a);
    trace_tool(a, code);
    return code;
}

} // namespace shim
