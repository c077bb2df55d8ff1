// What a browser sends the front panel: the action text, the Host and
// Origin of a request, and the --panel address. Any bytes are taken or
// refused, never crash; what is taken keeps its promises.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "board/panel_hub.h"
#include "board/scenario_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    vb::Words words;
    std::string line, err;
    if (vb::panel_action_words(text, words, line, err) == 0) {
        if (words.empty() || line.size() > vb::kPanelMaxAction || line.find('\n') != std::string::npos)
            abort();
    } else if (err.empty()) {
        abort();
    }
    size_t cut = text.find('|');
    std::string host = text.substr(0, cut), origin = cut == std::string::npos ? "" : text.substr(cut + 1);
    if (vb::panel_request_ok(host, origin) && (host.empty() || (!origin.empty() && origin != "http://" + host)))
        abort();
    int port = -1;
    std::string addr;
    if (vb::panel_address(text, addr, port, err) == 0 && (port < 0 || port > 65535 || addr.empty()))
        abort();
    std::string control, value;
    vb::panel_input(vb::split_words(line), control, value);
    return 0;
}
