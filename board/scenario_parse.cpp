/*
 * Turns scenario text and typed actions into checked pieces: parse_scenario walks the text line by
 * line, using strip_comment, split_words, parse_duration and tail_after_words to build
 * ScenarioLine records. Each kept line's first word is its time, either absolute or "+D" after the
 * previous line's time, and the remaining words are the action. Every function only reads its text
 * and enforces fixed bounds: line length, line count, digit counts and the year-long duration
 * limit.
 */
#include "board/scenario_parse.h"

#include <stdlib.h>

namespace vb {

// A bare "0" is the only duration without a unit; every other duration needs ms, s, m or h.
int parse_duration(const std::string& text, int64_t& ms) {
    if (text == "0") {
        ms = 0;
        return 0;
    }
    size_t i = 0;
    int64_t whole = 0;
    int digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        // At most twelve digits keep whole below 10^12, so whole * 10 cannot overflow int64_t.
        if (++digits > 12)
            return -1;
        whole = whole * 10 + (text[i++] - '0');
    }
    if (digits == 0)
        return -1;
    // Up to three decimals: milliseconds of a second are the finest unit.
    int64_t frac = 0, frac_scale = 1;
    if (i < text.size() && text[i] == '.') {
        ++i;
        int fd = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            if (++fd > 3)
                return -1;
            // Example: "1.25s" gives whole 1, frac 25 and frac_scale 100, so total = 1000 + 25 *
            // 1000 / 100 = 1250 ms.
            frac = frac * 10 + (text[i++] - '0');
            frac_scale *= 10;
        }
        if (fd == 0)
            return -1;
    }
    std::string unit = text.substr(i);
    int64_t per;
    if (unit == "ms")
        per = 1;
    else if (unit == "s")
        per = 1000;
    else if (unit == "m")
        per = 60 * 1000;
    else if (unit == "h")
        per = 3600 * 1000;
    else
        return -1;
    // Checking by division before multiplying keeps whole * per from overflowing; the sum with the
    // fraction is checked again below.
    if (whole > kDurationMaxMs / per)
        return -1;
    int64_t total = whole * per + frac * per / frac_scale;
    if (total > kDurationMaxMs)
        return -1;
    ms = total;
    return 0;
}

static bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string strip_comment(const std::string& line) {
    size_t cut = line.size();
    for (size_t i = 0; i < line.size(); ++i)
        if (line[i] == '#' && (i == 0 || blank(line[i - 1]))) {
            cut = i;
            break;
        }
    size_t b = 0, e = cut;
    while (b < e && blank(line[b]))
        ++b;
    while (e > b && blank(line[e - 1]))
        --e;
    return line.substr(b, e - b);
}

Words split_words(const std::string& text) {
    Words words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && blank(text[i]))
            ++i;
        size_t start = i;
        while (i < text.size() && !blank(text[i]))
            ++i;
        if (i > start)
            words.push_back(text.substr(start, i - start));
    }
    return words;
}

std::string tail_after_words(const std::string& text, size_t n) {
    size_t i = 0;
    for (size_t w = 0; w < n; ++w) {
        while (i < text.size() && blank(text[i]))
            ++i;
        while (i < text.size() && !blank(text[i]))
            ++i;
    }
    while (i < text.size() && blank(text[i]))
        ++i;
    return text.substr(i);
}

int parse_scenario(const std::string& text, std::vector<ScenarioLine>& out, std::string& err) {
    out.clear();
    int64_t prev = 0;
    int lineno = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos)
            nl = text.size();
        std::string raw = text.substr(pos, nl - pos);
        pos = nl + 1;
        ++lineno;
        if (raw.size() > kScenarioMaxLine) {
            err = "line " + std::to_string(lineno) + ": line too long";
            return -1;
        }
        std::string line = strip_comment(raw);
        if (line.empty())
            continue;
        if (out.size() >= kScenarioMaxLines) {
            err = "line " + std::to_string(lineno) + ": too many lines";
            return -1;
        }
        Words words = split_words(line);
        // After strip_comment removes surrounding blanks, a non-empty line has at least one word,
        // so words[0] and when[0] exist.
        const std::string& when = words[0];
        bool relative = when[0] == '+';
        int64_t ms;
        if (parse_duration(relative ? when.substr(1) : when, ms) < 0) {
            err = "line " + std::to_string(lineno) + ": bad time '" + when + "'";
            return -1;
        }
        // Example: lines "2s" then "+500ms" give t values of 2000 then 2500; since prev starts at
        // 0, a first line of "+1s" gives 1000.
        int64_t t = relative ? prev + ms : ms;
        // Equal times are allowed, so several lines may share one moment; an absolute time before
        // the previous line's time is rejected.
        if (t < prev) {
            err = "line " + std::to_string(lineno) + ": time " + when + " goes back before the previous line";
            return -1;
        }
        if (t > kDurationMaxMs) {
            err = "line " + std::to_string(lineno) + ": time too far";
            return -1;
        }
        if (words.size() < 2) {
            err = "line " + std::to_string(lineno) + ": no action after the time";
            return -1;
        }
        ScenarioLine sl;
        sl.t = t;
        sl.words.assign(words.begin() + 1, words.end());
        // The action keeps its original spacing, unlike the split words.
        sl.action = tail_after_words(line, 1);
        sl.lineno = lineno;
        out.push_back(sl);
        prev = t;
    }
    return 0;
}

} // namespace vb
