// The scenario runner and the interactive prompt: both feed actions to
// apply_action, the scenario at its lines' board times, the prompt as the
// user types them.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <stdlib.h>
#include <unistd.h>

#include <readline/history.h>
#include <readline/readline.h>

#include "board/core.h"
#include "board/scenario_parse.h"

namespace vb {
namespace {

constexpr size_t kMaxScenarioBytes = 16 * 1024 * 1024;

std::string s_file;
std::vector<ScenarioLine> s_lines;
size_t s_next = 0;
std::string s_typed;

int apply_line(const ScenarioLine& l) {
    std::string err;
    if (apply_action(l.words, l.action, err) < 0) {
        fail(s_file + ":" + std::to_string(l.lineno) + ": " + l.action + ": " + err);
        return -1;
    }
    return 0;
}

// Lines typed while board time is held and a board process reacts: they
// run once every board process waits again, as a user's action comes
// between the unit's reactions, never in the middle of one.
std::vector<std::string> s_held_lines;

void run_typed_line(const std::string& raw);

void typed_line(const std::string& raw) {
    if (time_held() && !ending())
        s_held_lines.push_back(raw);
    else
        run_typed_line(raw);
}

// A line typed at the prompt (or piped in): checked whole before it
// runs; a rejected one is an `error` entry, never an `action`.
void run_typed_line(const std::string& raw) {
    std::string line = strip_comment(raw);
    Words w = split_words(line);
    std::string err;
    if (w.empty()) {
    } else if (w[0] == "help" || w[0] == "?") {
        fputs(help_text().c_str(), stdout);
    } else if (w[0] == "quit" || w[0] == "exit") {
        end_run(0);
    } else if (!action_known(w[0], err) || check_action(w, line, err) < 0 || apply_action(w, line, err) < 0) {
        error(line + ": " + err);
    }
    fflush(stdout);
}

// Typed input longer than a scenario line is refused whole.
bool s_overlong = false;

void typed_text(const char* data, size_t n) {
    s_typed.append(data, n);
    size_t nl;
    while ((nl = s_typed.find('\n')) != std::string::npos) {
        std::string line = s_typed.substr(0, nl);
        s_typed.erase(0, nl + 1);
        if (s_overlong || line.size() > kScenarioMaxLine)
            error("typed line too long (more than " + std::to_string(kScenarioMaxLine) + " characters): refused");
        else
            typed_line(line);
        s_overlong = false;
    }
    if (s_typed.size() > kScenarioMaxLine) {
        s_overlong = true;
        s_typed.clear();
    }
}

// The prompt on a terminal: line editing and history (GNU readline).
bool s_editing = false;
bool s_handler_installed = false;

void on_edited_line(char* line) {
    if (line == nullptr) { // end of input (Ctrl-D)
        printf("\n");
        prompt_stop();
        end_run(0);
        return;
    }
    if (*line != '\0')
        add_history(line);
    std::string text = line;
    free(line);
    // The prompt's line is not shown while its line runs: what the line
    // prints goes out plainly, readline shows the prompt again after.
    s_editing = false;
    if (text.size() > kScenarioMaxLine)
        error("typed line too long (more than " + std::to_string(kScenarioMaxLine) + " characters): refused");
    else
        typed_line(text);
    s_editing = s_handler_installed;
}

} // namespace

int scenario_load(const std::string& path) {
    s_file = path;
    std::string text;
    if (read_file(path, text, kMaxScenarioBytes + 1) < 0) {
        fprintf(stderr, "vboard: cannot read the scenario %s: %s\n", path.c_str(), strerror(errno));
        return -1;
    }
    if (text.size() > kMaxScenarioBytes) {
        fprintf(stderr, "vboard: %s: scenario too large\n", path.c_str());
        return -1;
    }
    std::string err;
    if (parse_scenario(text, s_lines, err) < 0) {
        fprintf(stderr, "vboard: %s: %s\n", path.c_str(), err.c_str());
        return -1;
    }
    // Every line is checked whole before anything of the run starts.
    for (const ScenarioLine& l : s_lines) {
        if (!action_known(l.words[0], err)) {
            fprintf(stderr, "vboard: %s:%d: %s\n", path.c_str(), l.lineno, err.c_str());
            return -1;
        }
        if (check_action(l.words, l.action, err) < 0) {
            fprintf(stderr, "vboard: %s:%d: %s: %s\n", path.c_str(), l.lineno, l.action.c_str(), err.c_str());
            return -1;
        }
    }
    return 0;
}

bool scenario_apply_time0() {
    bool stay_off = !s_lines.empty() && s_lines[0].words[0] == "power" && s_lines[0].words.size() > 1 &&
                    s_lines[0].words[1] == "on";
    while (s_next < s_lines.size() && s_lines[s_next].t == 0 && !ending()) {
        const ScenarioLine& l = s_lines[s_next++];
        if (l.words[0] == "power" && l.words.size() > 1 && l.words[1] == "off")
            stay_off = true;
        if (apply_line(l) < 0)
            break;
    }
    return stay_off;
}

int scenario_run_due(int64_t now) {
    while (s_next < s_lines.size() && s_lines[s_next].t <= now && !ending()) {
        power_pending_run();
        if (apply_line(s_lines[s_next++]) < 0)
            return -1;
    }
    return 0;
}

bool scenario_done() { return s_next >= s_lines.size(); }

int64_t scenario_next_ms() { return s_next < s_lines.size() ? s_lines[s_next].t : -1; }

void prompt_start() {
    if (isatty(0) && isatty(1)) {
        printf("vboard: type actions (help lists them, quit ends the run)\n");
        fflush(stdout);
        s_editing = true;
        s_handler_installed = true;
        rl_callback_handler_install("vboard> ", on_edited_line);
        watch_fd(0, [] { rl_callback_read_char(); });
        return;
    }
    watch_fd(0, prompt_readable);
}

bool prompt_editing() { return s_editing; }

bool prompt_held_lines() {
    if (s_held_lines.empty())
        return false;
    std::vector<std::string> lines;
    lines.swap(s_held_lines);
    for (const std::string& l : lines)
        run_typed_line(l);
    return true;
}

void prompt_stop() {
    if (!s_handler_installed)
        return;
    s_editing = false;
    s_handler_installed = false;
    unwatch_fd(0);
    rl_callback_handler_remove();
}

void prompt_readable() {
    char buf[4096];
    ssize_t n = read(0, buf, sizeof buf);
    if (n <= 0) {
        unwatch_fd(0);
        if (!s_typed.empty())
            typed_text("\n", 1);
        end_run(0);
        return;
    }
    typed_text(buf, static_cast<size_t>(n));
}

} // namespace vb
