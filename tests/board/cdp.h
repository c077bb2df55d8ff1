// cdp.h - a headless Chromium driven from a test through the DevTools
// protocol on a pipe (--remote-debugging-pipe: JSON messages ended by a
// NUL on the browser's descriptors 3 and 4), so that a test needs nothing
// but the browser: open a page, evaluate script in it, press the mouse,
// take a screenshot.
#pragma once

#include <sys/types.h>

#include <string>

namespace vbtest {

class Cdp {
public:
    Cdp() = default;
    ~Cdp(); // the browser is closed (killed if it must be) and its profile removed
    Cdp(const Cdp&) = delete;
    Cdp& operator=(const Cdp&) = delete;

    // Starts `chromium` headless with a fresh profile and opens `url` in a
    // page of its own. 0 or -1 (log() says why).
    int start(const std::string& chromium, const std::string& url);
    // Evaluates a script expression in the page; its value as text. 0 or -1.
    int evaluate(const std::string& expression, std::string& value);
    // The left button pressed at (x, y) of the page for hold_ms, released.
    bool mouse(int x, int y, int hold_ms);
    // The page as a PNG file. 0 or -1.
    int screenshot(const std::string& path);
    // Closes the browser and waits for it: 0 when it ended by itself.
    int stop();
    // What went wrong, and the browser's own output.
    std::string log() const;

private:
    int call(const std::string& method, const std::string& params, std::string& result, bool in_page = true);
    pid_t pid_ = -1;
    int to_ = -1;   // the browser reads its descriptor 3
    int from_ = -1; // the browser writes its descriptor 4
    int id_ = 0;
    std::string buf_;
    std::string dir_;
    std::string session_;
    std::string why_;
};

} // namespace vbtest
