// Actions: the board's own (power, end, exec) and dispatch to the models.
// A model's initial state is its power-on default (dc on, acc on, sd in,
// ...), so scenario lines at time 0 simply change it before power-on.
#include <string.h>

#include "board/core.h"
#include "board/scenario_parse.h"

namespace vb {
namespace {

const char* const kBoardHelp =
    "power on|off                 supply the unit / cut everything at once\n"
    "exec CMDLINE                 run a shell command line in the running board (output in DIR/log/exec.log)\n"
    "status                       print the inputs, lamps, mounts, running programs and the shown screen\n"
    "end                          stop the run\n"
    "help                         this text (at the prompt)\n"
    "quit                         end the run (at the prompt; also end of input)\n";

bool s_checking = false;

// Actions of the board's contract, so that one whose model is missing is
// told apart from a typing error.
const char* const kContractActions[] = {"power", "dc",    "acc",     "volt", "temp",   "sd",     "flash",
                                        "menu",  "format", "key",    "axis", "shake",  "gsensor", "gps",
                                        "player", "recorder", "snapshot", "end"};

bool board_action(const std::string& name) {
    return name == "power" || name == "end" || name == "exec" || name == "status";
}

bool contract_action(const std::string& name) {
    for (const char* a : kContractActions)
        if (name == a)
            return true;
    return false;
}

// The action names a model announces: the first word of each help line.
bool model_announces(const Model* m, const std::string& name) {
    if (m->help == nullptr)
        return false;
    for (const char* p = m->help; *p;) {
        const char* nl = strchr(p, '\n');
        size_t n = nl != nullptr ? static_cast<size_t>(nl - p) : strlen(p);
        Words w = split_words(std::string(p, n));
        if (!w.empty() && w[0] == name)
            return true;
        p += n + (nl != nullptr ? 1 : 0);
    }
    return false;
}

int board_apply(const Words& w, const std::string& text, std::string& err) {
    if (w[0] == "power") {
        if (w.size() != 2 || (w[1] != "on" && w[1] != "off")) {
            err = "usage: power on|off";
            return -1;
        }
        if (s_checking)
            return 0;
        if (w[1] == "on")
            power_on();
        else
            power_cut("off");
        return 0;
    }
    if (w[0] == "end" || w[0] == "status") {
        if (w.size() != 1) {
            err = "usage: " + w[0];
            return -1;
        }
        if (s_checking)
            return 0;
        if (w[0] == "end")
            end_run(0);
        else
            print_status();
        return 0;
    }
    // exec
    std::string cmd = tail_after_words(text, 1);
    if (cmd.empty() || cmd.find('\n') != std::string::npos) {
        err = "usage: exec CMDLINE";
        return -1;
    }
    if (s_checking)
        return 0;
    if (board_exec("exec", cmd) < 0) {
        err = "the board is off";
        return -1;
    }
    return 0;
}

} // namespace

bool action_known(const std::string& name, std::string& err) {
    if (board_action(name))
        return true;
    for (const Model* m : models())
        if (model_announces(m, name))
            return true;
    err = contract_action(name) ? "no model handles '" + name + "'" : "unknown action '" + name + "'";
    return false;
}

bool checking() { return s_checking; }

int check_action(const Words& words, const std::string& text, std::string& err) {
    s_checking = true;
    int r = apply_action(words, text, err);
    s_checking = false;
    return r;
}

int apply_action(const Words& words, const std::string& text, std::string& err) {
    if (words.empty())
        return 0;
    // `status` only looks: it is no change of the board's.
    if (!s_checking && words[0] != "status")
        trace("action", "\"line\":" + json_str(text));
    if (board_action(words[0]))
        return board_apply(words, text, err);
    for (const Model* m : models()) {
        if (m->action == nullptr)
            continue;
        int r = m->action(words, err);
        if (r < 0 && err.empty())
            err = "bad arguments";
        if (r != 0)
            return r < 0 ? -1 : 0;
    }
    action_known(words[0], err);
    if (err.empty())
        err = "no model handles '" + words[0] + "'";
    return -1;
}

// One help line with its syntax padded to a common column; continuation
// lines (starting with blanks) are indented to that column.
void add_help_line(std::string& text, const std::string& line) {
    constexpr size_t kColumn = 40;
    size_t syntax_end = line.find("  ");
    size_t meaning = syntax_end == std::string::npos ? std::string::npos : line.find_first_not_of(' ', syntax_end);
    if (meaning == std::string::npos) {
        text += line + '\n';
        return;
    }
    std::string syntax = line.substr(0, syntax_end);
    if (syntax.size() + 1 < kColumn)
        syntax.resize(kColumn, ' ');
    else
        syntax += ' ';
    text += syntax + line.substr(meaning) + '\n';
}

std::string help_text() {
    std::string all = kBoardHelp;
    for (const Model* m : models()) {
        if (m->help == nullptr)
            continue;
        all += m->help;
        if (all.back() != '\n')
            all += '\n';
    }
    std::string text;
    for (size_t start = 0; start < all.size();) {
        size_t end = all.find('\n', start);
        add_help_line(text, all.substr(start, end - start));
        start = end + 1;
    }
    return text;
}

} // namespace vb
