// mount: the board's media on the unit's three mount points. Keeps the
// mount table and points the mount point's link at the medium's folder.
#include <stdio.h>
#include <sys/stat.h>

#include "board/fsutil.h"
#include "board/shim/shim.h"

namespace shim {
namespace {

constexpr int kMountFail = 32; // util-linux: mount failure

// Every mount failure prints its message, traces exit code 32 and returns 32.
int fail(const Args& a, const std::string& msg) {
    fprintf(stderr, "mount: %s\n", msg.c_str());
    trace_tool(a, kMountFail);
    return kMountFail;
}

// Matches whole comma-separated items only. With "remount,ro" and "ro", "remount" fails and "ro"
// matches. Empty opts give one empty item and return false. The loop ends once start passes the
// end, so a trailing comma adds one empty item.
bool has_option(const std::string& opts, const char* name) {
    size_t start = 0;
    while (start <= opts.size()) {
        size_t comma = opts.find(',', start);
        if (comma == std::string::npos)
            comma = opts.size();
        if (opts.compare(start, comma - start, name) == 0)
            return true;
        start = comma + 1;
    }
    return false;
}

// Walks the table from its newest entry and updates only the first entry for dir. rw wins when
// both rw and ro are given. Without either, the table is saved unchanged. The link switches
// between folder and ro_folder only for a medium that has a ro_folder, and only while the link
// does not point at /board/empty.
int remount(const Args& a, const std::string& dir, const std::string& opts) {
    MountTable table;
    for (auto it = table.entries.rbegin(); it != table.entries.rend(); ++it) {
        if (it->dir != dir)
            continue;
        bool whole;
        const Medium* m = medium_of_device(it->dev, &whole);
        bool rw = has_option(opts, "rw");
        if (rw && m != nullptr && medium_state(*m) == "readonly")
            return fail(a, dir + ": cannot remount " + it->dev + " read-write, is write-protected.");
        if (has_option(opts, "rw") || has_option(opts, "ro")) {
            it->opts = std::string(rw ? "rw" : "ro") + ",relatime";
            std::string link = mount_link(dir);
            if (m != nullptr && m->ro_folder != nullptr && !link.empty() && vb::link_target(link) != "/board/empty")
                vb::make_link(rw ? m->folder : m->ro_folder, link);
        }
        table.save();
        trace_tool(a, 0);
        return 0;
    }
    return fail(a, dir + ": mount point not mounted or bad option.");
}

} // namespace

int tool_mount(const Args& a) {
    std::string type, opts;
    std::vector<std::string> pos;
    for (size_t i = 1; i < a.size(); ++i) {
        // Repeated -o values join with commas, and -r and -w append ro or rw, so "-o remount -r"
        // gives "remount,ro". Any other dash argument is skipped without taking a value.
        if (a[i] == "-t" && i + 1 < a.size())
            type = a[++i];
        else if (a[i] == "-o" && i + 1 < a.size())
            opts += (opts.empty() ? "" : ",") + a[++i];
        else if (a[i] == "-r")
            opts += opts.empty() ? "ro" : ",ro";
        else if (a[i] == "-w")
            opts += opts.empty() ? "rw" : ",rw";
        else if (!a[i].empty() && a[i][0] == '-')
            continue; // -v, -n ...: no effect on the board
        else
            pos.push_back(a[i]);
    }
    // With no positional arguments, mount lists the table in mount's own output format.
    if (pos.empty()) {
        MountTable table;
        for (const MountEntry& e : table.entries)
            printf("%s on %s type %s (%s)\n", e.dev.c_str(), e.dir.c_str(), e.type.c_str(), e.opts.c_str());
        trace_tool(a, 0);
        return 0;
    }
    // A remount takes the last positional argument as the mount point, so one argument is enough.
    if (has_option(opts, "remount"))
        return remount(a, pos.back(), opts);
    if (pos.size() != 2)
        return fail(a, "bad usage");
    const std::string& dev = pos[0];
    const std::string& dir = pos[1];
    std::string link = mount_link(dir);
    if (link.empty())
        return fail(a, dir + ": mount point does not exist.");
    struct stat st;
    if (stat(dev.c_str(), &st) < 0)
        return fail(a, dir + ": special device " + dev + " does not exist.");
    bool whole;
    const Medium* m = medium_of_device(dev, &whole);
    std::string state = m != nullptr ? medium_state(*m) : "";
    // The whole partitioned card is refused. A -t type must be empty, "auto" or the medium's own
    // fstype.
    bool bad_type = m == nullptr || whole || (!type.empty() && type != "auto" && type != m->fstype);
    if (bad_type || state == "bad" || state == "corrupt")
        return fail(a, dir + ": wrong fs type, bad option, bad superblock on " + dev +
                           ", missing codepage or helper program, or other error.");
    // The constructor takes the lock, so the check, the edit and the save below happen under one
    // lock. An entry only blocks the mount while the link points somewhere other than
    // /board/empty.
    MountTable table;
    for (const MountEntry& e : table.entries)
        if (e.dir == dir && vb::link_target(link) != "/board/empty")
            return fail(a, dir + ": " + e.dev + " already mounted on " + dir + ".");
    // A mount left behind by a removed card is replaced.
    for (auto it = table.entries.begin(); it != table.entries.end();)
        it = it->dir == dir ? table.entries.erase(it) : it + 1;
    // A write-protected card is mounted read-only even when ro was not asked for.
    bool ro = state == "readonly" || has_option(opts, "ro");
    if (state == "readonly")
        fprintf(stderr, "mount: %s: WARNING: source write-protected, mounted read-only.\n", dir.c_str());
    std::string mount_opts = std::string(ro ? "ro" : "rw") + ",relatime";
    if (std::string(m->fstype) == "vfat")
        mount_opts += ",fmask=0022,dmask=0022,codepage=437,iocharset=iso8859-1";
    table.entries.push_back({dev, dir, m->fstype, mount_opts});
    // The table is saved before the link is made, and either failure gives the same message. A
    // read-only mount uses ro_folder only where the medium has one; otherwise it links the
    // writable folder.
    if (table.save() < 0 || vb::make_link(ro && m->ro_folder ? m->ro_folder : m->folder, link) < 0)
        return fail(a, dir + ": cannot update the board's mount table");
    trace_tool(a, 0);
    return 0;
}

} // namespace shim
