// fsutil.h - file helpers shared by the board process and the shims in the
// sandbox (util.cpp). Each works on the path it is given and never
// follows a link out of a folder it empties.
#pragma once

#include <stddef.h>

#include <string>

namespace vb {

int mkdirs(const std::string& path);
// Removes everything below `dir` (not `dir` itself), never crossing into
// another file system and never following links.
int empty_dir(const std::string& dir);
int empty_dir_except(const std::string& dir, const char* keep); // keeps the top entry `keep`
// Replaces a file's content at once (a new file renamed over the old).
int write_file(const std::string& path, const std::string& text);
int read_file(const std::string& path, std::string& text, size_t max);
int make_link(const std::string& target, const std::string& path); // atomic replace
std::string link_target(const std::string& link);                  // "" when not a link
// A non-blocking Unix socket bound at `path` (replacing what was there).
int bound_socket(int type, const std::string& path);
// A new file of `size` zero bytes mapped shared, read-write (the board's
// files that its programs map: the clock, the waits); null on failure.
void* map_new_file(const std::string& path, size_t size);
std::string dirname_of(const std::string& path);

} // namespace vb
