// scenario_parse.h - the text of scenario files and typed actions: board
// durations, words, and timed lines. Pure functions over text, bounded.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "board/model.h"

namespace vb {

constexpr size_t kScenarioMaxLine = 4096;
constexpr size_t kScenarioMaxLines = 100000;
constexpr int64_t kDurationMaxMs = 366LL * 24 * 3600 * 1000; // a year of board time

// "1500ms", "2s", "1.5s", "3m", "2h", or "0". 0 and the milliseconds, or -1.
int parse_duration(const std::string& text, int64_t& ms);
// The line without its comment ('#' at the start or after a blank) and
// without surrounding blanks.
std::string strip_comment(const std::string& line);
// Blank-separated words.
Words split_words(const std::string& text);
// The text after the first `n` words (for actions taking a raw tail).
std::string tail_after_words(const std::string& text, size_t n);

struct ScenarioLine {
    int64_t t;          // board ms
    Words words;        // the action and its arguments
    std::string action; // the action's text (without the time)
    int lineno;
};

// Parses a whole scenario. Times are absolute, or "+D" after the previous
// line; they may not go backwards. 0, or -1 with err ("line N: ...").
int parse_scenario(const std::string& text, std::vector<ScenarioLine>& out, std::string& err);

} // namespace vb
