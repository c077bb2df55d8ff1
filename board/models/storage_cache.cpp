// What survives a power cut on the card and the two flash partitions. A
// real medium holds only what the unit flushed: data written and not yet
// synced sits in the kernel's cache and may be lost, or reach the medium
// in part, when the power goes. The board keeps, for each medium (DIR/sd,
// DIR/nand, DIR/data), what has reached it:
//   - the names: which file or folder each name of each folder points at,
//     as of the last flush of that folder;
//   - the data: each file's contents as of its last flush.
// Everything on a medium at power-on counts as flushed. The unit reports
// its flushes through the platform layer (plat_fsync: one file's data or
// one folder's names; plat_sync: everything), the shims report formats,
// erases, unmounts and the sync tool.
//
// At a power cut (not at the end of a run) every difference between a
// medium and what reached it is settled at random, each on its own:
//   - a name added, removed or pointed at another file since its folder
//     was last flushed keeps its change or loses it (a new file vanishes,
//     a deleted one is back, a rename is undone);
//   - a file whose data changed since its last flush keeps the contents it
//     had then, or keeps a prefix of its present contents: of any length
//     when it was rewritten (the truncation may have reached the medium,
//     the new data in part), and at least its flushed length when it only
//     grew. A file never flushed keeps a prefix of any length.
// Files above 16 MiB are not copied: only their flushed length is kept
// apart, and a cut can only shorten them to a length between it and their
// present one.
//
// Files are told apart by inode and birth time, so a name reused by a new
// file is not taken for the old one. All of it runs in the board process
// on the host files of the root; nothing needs a privilege.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <random>
#include <set>

#include "board/core.h"

namespace vb {
namespace {

constexpr uint64_t kCopyMax = 16u << 20; // larger files: only their length is kept apart

struct Key {
    uint64_t ino = 0;
    int64_t born = 0; // birth time in ns (0 where the host's file system has none)
    bool operator<(const Key& o) const { return ino != o.ino ? ino < o.ino : born < o.born; }
    bool operator==(const Key& o) const { return ino == o.ino && born == o.born; }
};

// A name of a folder: what it points at, and a folder's own names.
struct Node {
    bool dir = false;
    Key key;
    std::map<std::string, Node> kids;
};

// A file's contents at one moment.
struct Blob {
    bool copied = true;  // false: only the length (files above kCopyMax)
    bool prefix = false; // what a cut keeps: the present contents cut to `size`
    uint64_t size = 0;
    std::string bytes;
};

struct Medium {
    const char* name; // DIR/<name>
    Node names;       // the names as the medium holds them
    std::map<Key, Blob> data;
    std::map<Key, Node> loose; // flushed folders whose own name has not reached the medium
};

Medium s_media[] = {{"sd", {}, {}, {}}, {"nand", {}, {}, {}}, {"data", {}, {}, {}}};
bool s_lose = true;
std::mt19937 s_rng(1);

std::string medium_dir(const Medium& m) { return root_dir() + "/" + m.name; }

bool key_of(const std::string& path, Key& key, struct stat& st) {
    if (lstat(path.c_str(), &st) < 0)
        return false;
    key.ino = static_cast<uint64_t>(st.st_ino);
    key.born = 0;
    struct statx sx;
    if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME))
        key.born = static_cast<int64_t>(sx.stx_btime.tv_sec) * 1000000000 + sx.stx_btime.tv_nsec;
    return true;
}

int list_dir(const std::string& path, std::vector<std::string>& names) {
    DIR* d = opendir(path.c_str());
    if (d == nullptr)
        return -1;
    while (struct dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    closedir(d);
    return 0;
}

bool read_blob(const std::string& path, uint64_t size, Blob& b) {
    b.size = size;
    b.copied = size <= kCopyMax;
    if (!b.copied)
        return true;
    return read_file(path, b.bytes, kCopyMax) == 0 && (b.size = b.bytes.size(), true);
}

// The folder at `path` as it is now; with `data`, every file's contents.
// Only folders and plain files take part; anything else is left alone.
void scan(const std::string& path, Node& dir, std::map<Key, Blob>* data) {
    dir.dir = true;
    dir.kids.clear();
    std::vector<std::string> names;
    if (list_dir(path, names) < 0)
        return;
    for (const std::string& name : names) {
        std::string p = path + "/" + name;
        Node n;
        struct stat st;
        if (!key_of(p, n.key, st))
            continue;
        if (S_ISDIR(st.st_mode)) {
            scan(p, n, data);
        } else if (S_ISREG(st.st_mode)) {
            if (data != nullptr && !read_blob(p, static_cast<uint64_t>(st.st_size), (*data)[n.key]))
                data->erase(n.key);
        } else {
            continue;
        }
        dir.kids[name] = std::move(n);
    }
}

// The node of `key` anywhere below `dir` (a folder that moved), or null.
const Node* find_key(const Node& dir, const Key& key) {
    for (const auto& kv : dir.kids) {
        const Node& n = kv.second;
        if (n.key == key)
            return &n;
        if (n.dir)
            if (const Node* f = find_key(n, key))
                return f;
    }
    return nullptr;
}

Node* find_key_mut(Node& dir, const Key& key) { return const_cast<Node*>(find_key(dir, key)); }

// ---- flushes ----------------------------------------------------------------

// A medium's folder as it is now, its own key included.
void scan_medium(const Medium& m, Node& root, std::map<Key, Blob>* data) {
    struct stat st;
    root = Node{};
    if (key_of(medium_dir(m), root.key, st))
        scan(medium_dir(m), root, data);
    root.dir = true;
}

void flushed_all() {
    trace("sync", "");
    for (Medium& m : s_media) {
        m.data.clear();
        m.loose.clear();
        scan_medium(m, m.names, &m.data);
    }
}

// The flushed view of the folder `key` (its names as they last reached the
// medium), or null when nothing of it has.
const Node* flushed_folder(const Medium& m, const Key& key) {
    auto it = m.loose.find(key);
    if (it != m.loose.end())
        return &it->second;
    return find_key(m.names, key);
}

// A folder was flushed: its present names reached the medium.
void flushed_folder_names(Medium& m, const Node& now) {
    Node names;
    names.dir = true;
    names.key = now.key;
    const Node* before = flushed_folder(m, now.key);
    for (const auto& [name, n] : now.kids) {
        Node entry;
        entry.dir = n.dir;
        entry.key = n.key;
        if (before != nullptr) {
            auto it = before->kids.find(name);
            if (it != before->kids.end() && it->second.key == n.key && it->second.dir == n.dir) {
                names.kids[name] = it->second; // with what reached the medium below it
                continue;
            }
        }
        if (n.dir)
            if (const Node* moved = flushed_folder(m, n.key))
                entry.kids = moved->kids;
        names.kids[name] = std::move(entry);
    }
    // A folder is either held in place in the flushed tree or, while its
    // own name has not reached the medium, on its own.
    if (now.key == m.names.key) {
        m.names = std::move(names);
    } else if (Node* held = find_key_mut(m.names, now.key)) {
        held->kids = std::move(names.kids);
        m.loose.erase(now.key);
    } else {
        m.loose[now.key] = std::move(names);
    }
    for (const auto& kv : now.kids) // folders whose names now reached the medium in place
        if (kv.second.dir && find_key(m.names, kv.second.key) != nullptr)
            m.loose.erase(kv.second.key);
}

// The node whose inode number is `ino` below `dir`, and its path.
const Node* find_ino(const Node& dir, uint64_t ino, std::string& path, const std::string& at = "") {
    for (const auto& [name, n] : dir.kids) {
        std::string p = at + "/" + name;
        if (n.key.ino == ino) {
            path = p;
            return &n;
        }
        if (n.dir)
            if (const Node* f = find_ino(n, ino, path, p))
                return f;
    }
    return nullptr;
}

void trace_flush(const Medium& m, const std::string& path, bool folder) {
    trace("flush", "\"medium\":" + json_str(m.name) + ",\"path\":" + json_str(path.empty() ? "/" : path) +
                       ",\"of\":\"" + (folder ? "names" : "data") + "\"");
}

// A file or folder was flushed; only its inode number is known.
void flushed_inode(uint64_t ino) {
    for (Medium& m : s_media) {
        Node now;
        scan_medium(m, now, nullptr);
        std::string rel;
        const Node* n = now.key.ino == ino ? &now : find_ino(now, ino, rel);
        if (n == nullptr)
            continue;
        trace_flush(m, rel, n->dir);
        if (n->dir) {
            flushed_folder_names(m, *n);
            return;
        }
        std::string p = medium_dir(m) + rel;
        struct stat st;
        Blob b;
        if (stat(p.c_str(), &st) == 0 && read_blob(p, static_cast<uint64_t>(st.st_size), b))
            m.data[n->key] = std::move(b);
        return;
    }
}

// ---- a power cut ------------------------------------------------------------

// What a name of the medium holds after the cut.
struct Fate {
    bool dir = false;
    Key key;
    std::map<std::string, Fate> kids;
};

struct Cut {
    Medium& m;
    Node now;
    std::map<Key, Blob> now_data;
    std::map<Key, Blob> kept; // the contents each file keeps
    std::set<Key> settled;
    int changes = 0;

    bool coin() { return std::uniform_int_distribution<int>(0, 1)(s_rng) == 1; }
    uint64_t between(uint64_t lo, uint64_t hi) { return std::uniform_int_distribution<uint64_t>(lo, hi)(s_rng); }

    void note(const std::string& path, const char* what, const std::string& more = "") {
        changes++;
        trace("cache", "\"medium\":" + json_str(m.name) + ",\"path\":" + json_str(path) + ",\"event\":\"" + what +
                           "\"" + more);
    }

    // The contents file `key` keeps (its name decided already).
    void settle_data(const Key& key, const std::string& path) {
        if (!settled.insert(key).second)
            return;
        auto cur = now_data.find(key);
        auto old = m.data.find(key);
        if (cur == now_data.end()) { // gone from the host: what reached the medium, if anything
            kept[key] = old != m.data.end() ? old->second : Blob{};
            kept[key].prefix = false;
            return;
        }
        const Blob& c = cur->second;
        Blob b = c;
        b.prefix = true;
        if (old != m.data.end() && old->second.size == c.size && old->second.copied == c.copied &&
            old->second.bytes == c.bytes) {
            kept[key] = b;
            return;
        }
        uint64_t from = 0;
        if (old != m.data.end()) {
            const Blob& o = old->second;
            bool grew = o.size <= c.size && (!o.copied || !c.copied || c.bytes.compare(0, o.bytes.size(), o.bytes) == 0);
            if (!grew && o.copied && coin()) {
                kept[key] = o;
                kept[key].prefix = false;
                note(path, "old", ",\"size\":" + std::to_string(o.size));
                return;
            }
            if (grew)
                from = o.size;
        }
        b.size = between(from, c.size);
        if (b.copied)
            b.bytes.resize(b.size);
        kept[key] = b;
        if (b.size != c.size)
            note(path, "torn", ",\"kept\":" + std::to_string(b.size) + ",\"size\":" + std::to_string(c.size));
    }

    Fate folder(const Node* old, const Node* cur, const std::string& path) {
        Fate f;
        f.dir = true;
        std::set<std::string> names;
        if (old != nullptr)
            for (const auto& kv : old->kids)
                names.insert(kv.first);
        if (cur != nullptr)
            for (const auto& kv : cur->kids)
                names.insert(kv.first);
        for (const std::string& name : names) {
            const Node* o = nullptr;
            const Node* c = nullptr;
            if (old != nullptr && old->kids.count(name))
                o = &old->kids.at(name);
            if (cur != nullptr && cur->kids.count(name))
                c = &cur->kids.at(name);
            std::string p = path + "/" + name;
            const Node* pick = c;
            if (!(o && c && o->dir == c->dir && o->key == c->key) && coin()) {
                pick = o; // the change of this name did not reach the medium
                note(p, o == nullptr ? "dropped" : c == nullptr ? "restored" : "reverted");
            }
            if (pick == nullptr)
                continue;
            Fate e;
            e.key = pick->key;
            if (pick->dir) {
                const Node* o2 = pick == o ? o : flushed_folder(m, pick->key);
                const Node* c2 = pick == c ? c : find_key(now, pick->key);
                e = folder(o2, c2, p);
                e.key = pick->key;
            } else {
                settle_data(pick->key, p);
            }
            f.kids[name] = std::move(e);
        }
        return f;
    }

    // Makes the folder at `path` hold `f`.
    void apply(const std::string& path, const Fate& f, const Node* cur) {
        if (cur != nullptr)
            for (const auto& [name, n] : cur->kids)
                if (!f.kids.count(name) || f.kids.at(name).dir != n.dir)
                    remove_entry(path + "/" + name, n.dir);
        for (const auto& [name, e] : f.kids) {
            std::string p = path + "/" + name;
            const Node* c = nullptr;
            if (cur != nullptr && cur->kids.count(name) && cur->kids.at(name).dir == e.dir)
                c = &cur->kids.at(name);
            if (e.dir) {
                if (c == nullptr && mkdir(p.c_str(), 0755) < 0 && errno != EEXIST)
                    error("cache: cannot make " + p + ": " + strerror(errno));
                apply(p, e, c);
                continue;
            }
            const Blob& b = kept.at(e.key);
            if (c != nullptr && c->key == e.key && b.prefix) { // the same file, cut short or whole
                if (b.size < now_data.at(e.key).size && truncate(p.c_str(), static_cast<off_t>(b.size)) < 0)
                    error("cache: cannot shorten " + p + ": " + strerror(errno));
                continue;
            }
            if (!b.copied) {
                error("cache: " + p + " is too large to be brought back");
                continue;
            }
            if (write_file(p, b.bytes) < 0)
                error("cache: cannot write " + p + ": " + strerror(errno));
        }
    }

    void remove_entry(const std::string& p, bool dir) {
        if (dir ? (empty_dir(p) < 0 || rmdir(p.c_str()) < 0) : unlink(p.c_str()) < 0)
            error("cache: cannot remove " + p + ": " + strerror(errno));
    }
};

void lose_unflushed(Medium& m) {
    Cut cut{m, {}, {}, {}, {}, 0};
    scan_medium(m, cut.now, &cut.now_data);
    Fate f = cut.folder(&m.names, &cut.now, "");
    if (cut.changes > 0)
        cut.apply(medium_dir(m), f, &cut.now);
}

// ---- the model ---------------------------------------------------------------

int cache_action(const Words& w, std::string& err) {
    if (w[0] != "cache")
        return 0;
    unsigned long seed = 1;
    char* end = nullptr;
    bool ok = w.size() == 2 && (w[1] == "lose" || w[1] == "keep");
    if (w.size() == 3 && w[1] == "lose") {
        seed = strtoul(w[2].c_str(), &end, 10);
        ok = *end == '\0' && !w[2].empty();
    }
    if (!ok) {
        err = "usage: cache lose [SEED] | cache keep";
        return -1;
    }
    if (checking())
        return 1;
    s_lose = w[1] == "lose";
    s_rng.seed(static_cast<std::mt19937::result_type>(seed));
    return 1;
}

void cache_request(const BoardRequest& rq, BoardReply& rp) {
    rp.ret = 0;
    if (rq.op == VB_CACHE_SYNC_ALL)
        flushed_all();
    else if (rq.op == VB_CACHE_SYNC_INODE)
        flushed_inode(static_cast<uint32_t>(rq.arg[0]) | static_cast<uint64_t>(static_cast<uint32_t>(rq.arg[1])) << 32);
    else
        rp.ret = -1;
}

// What is on the media when the unit gets power has reached them.
void cache_power_on() { flushed_all(); }

void cache_power_off() {
    if (!s_lose || ending())
        return; // the end of a run is no power cut: the root keeps what was written
    for (Medium& m : s_media)
        lose_unflushed(m);
}

const Model kCache = {
    "cache",
    "cache lose [SEED]            a power cut loses what the unit did not flush (default; seed of the\n"
    "                             random outcome, default 1)\n"
    "cache keep                   a power cut keeps every byte written\n",
    cache_action,
    nullptr,
    cache_power_on,
    cache_power_off,
    cache_request,
    nullptr,
};
VB_MODEL(kCache);

} // namespace
} // namespace vb
