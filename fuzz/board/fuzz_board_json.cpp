// Trace datagrams: the checker and the field reader take any bytes; a
// datagram the checker accepts yields its fields.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "board/jsonl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string fields(reinterpret_cast<const char*>(data), size);
    bool ok = vb::json_fields_valid(fields);
    std::string object = "{" + fields + "}", value;
    vb::json_field(fields, "kind", value);
    vb::json_field(object, "kind", value);
    if (ok != vb::json_valid(object.data(), object.size()))
        abort();
    return 0;
}
