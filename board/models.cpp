// The registry of device models and what they ask of the unit's init and
// of "/opt/nvcx". Models register before main runs (VB_MODEL), so every
// table here is a function-local static.
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "board/core.h"

namespace vb {
namespace {

// Models push themselves here from static initializers in their own source files, and every
// models_* loop below runs the hooks in the order of this list.
std::vector<const Model*>& registry() {
    static std::vector<const Model*> list;
    return list;
}

// A line registered outside a boot goes to `always` and is kept for every power-on. A line added
// while in_boot is set goes to `this_boot`, which init_programs_boot_begin clears, so it lasts for
// one boot only.
struct InitLines {
    std::vector<std::string> always;   // registered once
    std::vector<std::string> this_boot; // added by power_on hooks
    bool in_boot = false;
};

InitLines& init_lines() {
    static InitLines lines;
    return lines;
}

std::vector<std::pair<std::string, std::string>>& opt_links() {
    static std::vector<std::pair<std::string, std::string>> links = {
        {"gpsfeed", "/board/bin/gpsfeed"},
        {"gpslog", "/board/bin/gpslog"},
        {"fonts", "/board/share/fonts"},
        {"data", "/board/share/data"},
    };
    return links;
}

bool g_run_dir_ready = false;

} // namespace

void register_model(const Model* m) { registry().push_back(m); }

const std::vector<const Model*>& models() { return registry(); }

const Model* model_named(const std::string& name) {
    for (const Model* m : registry())
        if (name == m->name)
            return m;
    return nullptr;
}

void models_power_on() {
    for (const Model* m : registry())
        if (m->power_on != nullptr)
            m->power_on();
}

void models_power_off() {
    for (const Model* m : registry())
        if (m->power_off != nullptr)
            m->power_off();
}

void models_tick() {
    for (const Model* m : registry())
        if (m->tick != nullptr)
            m->tick();
}

// Takes the earliest non-negative time over all models. Dues of -1, 120 and 80 give 80. If every
// model has no `due` or returns -1, the result is -1.
int64_t models_due() {
    int64_t next = -1;
    for (const Model* m : registry()) {
        int64_t t = m->due != nullptr ? m->due() : -1;
        if (t >= 0 && (next < 0 || t < next))
            next = t;
    }
    return next;
}

void models_sandbox_args(std::vector<std::string>& args) {
    for (const Model* m : registry())
        if (m->sandbox_args != nullptr)
            m->sandbox_args(args);
}

void init_program(const std::string& command_line) {
    InitLines& l = init_lines();
    (l.in_boot ? l.this_boot : l.always).push_back(command_line);
}

// The `always` lines come first, so programs registered at start-up are started before those added
// by power_on hooks.
std::vector<std::string> init_programs() {
    std::vector<std::string> all = init_lines().always;
    all.insert(all.end(), init_lines().this_boot.begin(), init_lines().this_boot.end());
    return all;
}

void init_programs_boot_begin() {
    init_lines().this_boot.clear();
    init_lines().in_boot = true;
}

void init_programs_boot_end() { init_lines().in_boot = false; }

// The name must not hold '/' and must not be "." or "..", so the link stays directly in /opt/nvcx.
// Every entry with the same name gets the new target. Before opt_links_apply has run, the change
// is only recorded; after that, the link is also made at once.
void install_opt(const std::string& name, const std::string& target) {
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        error("install_opt: bad name " + json_str(name));
        return;
    }
    bool replaced = false;
    for (auto& link : opt_links())
        if (link.first == name) {
            link.second = target;
            replaced = true;
        }
    if (!replaced)
        opt_links().push_back({name, target});
    if (g_run_dir_ready && make_link(target, run_dir() + "/opt/nvcx/" + name) < 0)
        error("install_opt: cannot link " + name + ": " + strerror(errno));
}

// Sets the flag before linking, so any later install_opt links straight away. A failed link is
// reported and the remaining entries are still linked.
void opt_links_apply() {
    g_run_dir_ready = true;
    for (auto& link : opt_links())
        if (make_link(link.second, run_dir() + "/opt/nvcx/" + link.first) < 0)
            error("cannot link /opt/nvcx/" + link.first + ": " + strerror(errno));
}

} // namespace vb
