// File helpers of the board process and its shims.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "board/fsutil.h"

namespace vb {

// Creates each prefix that ends before a slash, then the whole path, and ignores EEXIST at every
// step; a slash at index 0 is skipped so "/" is never passed to mkdir. Example "a/b/c" makes "a",
// "a/b", then "a/b/c". The final stat returns -1 when the path exists but is not a directory.
int mkdirs(const std::string& path) {
    std::string part;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || (path[i] == '/' && i > 0)) {
            part = path.substr(0, i);
            if (mkdir(part.c_str(), 0755) < 0 && errno != EEXIST)
                return -1;
        }
    }
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : -1;
}

// Removes the entries of an open directory, recursing into directories of
// the same device only; links are removed, never followed.
static int empty_at(int dirfd, dev_t dev, const char* keep) {
    // On success fdopendir takes over dirfd and closedir later closes it; on failure it stays ours
    // and is closed here.
    DIR* d = fdopendir(dirfd);
    if (d == nullptr) {
        close(dirfd);
        return -1;
    }
    int r = 0;
    // A failed entry does not stop the walk: r remembers the failure and the remaining entries are
    // still removed.
    while (struct dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0 || (keep && strcmp(e->d_name, keep) == 0))
            continue;
        struct stat st;
        if (fstatat(dirfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) < 0) {
            r = -1;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            if (st.st_dev != dev) {
                r = -1; // a mount below: leave it alone
                continue;
            }
            // O_NOFOLLOW and O_DIRECTORY make the open fail if the entry is no longer a plain
            // directory. The recursive call takes over sub and passes no keep name, so keep is
            // honoured only at the top level.
            int sub = openat(dirfd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0 || empty_at(sub, dev, nullptr) < 0 || unlinkat(dirfd, e->d_name, AT_REMOVEDIR) < 0)
                r = -1;
        } else if (unlinkat(dirfd, e->d_name, 0) < 0) {
            r = -1;
        }
    }
    closedir(d);
    return r;
}

int empty_dir_except(const std::string& dir, const char* keep) {
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // A directory that does not exist counts as already empty.
    if (fd < 0)
        return errno == ENOENT ? 0 : -1;
    struct stat st;
    if (fstat(fd, &st) < 0) {
        close(fd);
        return -1;
    }
    // The device of the top directory bounds the recursion.
    return empty_at(fd, st.st_dev, keep);
}

int empty_dir(const std::string& dir) { return empty_dir_except(dir, nullptr); }

int write_file(const std::string& path, const std::string& text) {
    // The text goes to "path.new" and is renamed over path, so readers see either the old or the
    // new content whole. Any earlier ".new" file is truncated first.
    std::string tmp = path + ".new";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // A write that falls short of the whole text, or a failing close, fails the call and removes
    // the temporary file.
    ok = close(fd) == 0 && ok;
    if (!ok || rename(tmp.c_str(), path.c_str()) < 0) {
        unlink(tmp.c_str());
        return -1;
    }
    return 0;
}

int read_file(const std::string& path, std::string& text, size_t max) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    text.clear();
    char buf[4096];
    ssize_t n;
    // The check runs before each read, so the last chunk can pass max by up to 4095 bytes; the
    // resize below trims it. With max 0 nothing is read.
    while (text.size() < max && (n = read(fd, buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    close(fd);
    if (text.size() > max)
        text.resize(max);
    return 0;
}

int make_link(const std::string& target, const std::string& path) {
    std::string tmp = path + ".new";
    // A leftover ".new" would make symlink fail with EEXIST; rename then replaces an existing link
    // or file at path in one step.
    unlink(tmp.c_str());
    if (symlink(target.c_str(), tmp.c_str()) < 0)
        return -1;
    if (rename(tmp.c_str(), path.c_str()) < 0) {
        unlink(tmp.c_str());
        return -1;
    }
    return 0;
}

std::string link_target(const std::string& link) {
    // At most 255 bytes of the target are returned; an error or an empty target gives "".
    char buf[256];
    ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
    if (n <= 0)
        return "";
    buf[n] = '\0';
    return buf;
}

void* map_new_file(const std::string& path, size_t size) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return nullptr;
    void* map = MAP_FAILED;
    // The file is sized before mapping so the whole mapping is backed. The mapping stays valid
    // after the descriptor is closed.
    if (ftruncate(fd, static_cast<off_t>(size)) == 0)
        map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    return map == MAP_FAILED ? nullptr : map;
}

int bound_socket(int type, const std::string& path) {
    sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // sun_path must hold the path and its terminating NUL.
    if (path.size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    // A socket file left at the path would make bind fail with EADDRINUSE.
    unlink(path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
        // errno is saved across close so the caller reports the bind error.
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

// Examples: "a/b" gives "a", "/a" gives "/", "a" gives ".".
std::string dirname_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace vb
