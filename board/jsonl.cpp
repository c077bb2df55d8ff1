// A small validating JSON reader: a cursor over the text, one function per
// value kind, depth-limited.
#include "board/jsonl.h"

#include <string.h>

namespace vb {
namespace {

// The reading position and one past the last byte. Every reader checks p against end before it
// looks at a byte, so the text needs no terminating NUL.
struct Cursor {
    const char* p;
    const char* end;
};

void skip_ws(Cursor& c) {
    while (c.p < c.end && (*c.p == ' ' || *c.p == '\t' || *c.p == '\n' || *c.p == '\r'))
        ++c.p;
}

bool is_hex(char ch) { return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F'); }

unsigned hex_value(char ch) {
    if (ch >= '0' && ch <= '9')
        return static_cast<unsigned>(ch - '0');
    if (ch >= 'a' && ch <= 'f')
        return static_cast<unsigned>(ch - 'a' + 10);
    return static_cast<unsigned>(ch - 'A' + 10);
}

void put_utf8(std::string* out, unsigned cp) {
    if (out == nullptr)
        return;
    if (cp < 0x80) {
        out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// A string at the cursor; its unescaped text goes to `out` when given.
bool parse_string(Cursor& c, std::string* out) {
    if (c.p >= c.end || *c.p != '"')
        return false;
    ++c.p;
    while (c.p < c.end) {
        unsigned char ch = static_cast<unsigned char>(*c.p++);
        if (ch == '"')
            return true;
        // Raw control bytes such as a literal newline must be escaped, so they make the string
        // invalid.
        if (ch < 0x20)
            return false;
        if (ch != '\\') {
            if (out != nullptr)
                out->push_back(static_cast<char>(ch));
            continue;
        }
        if (c.p >= c.end)
            return false;
        char esc = *c.p++;
        static const char kIn[] = "\"\\/bfnrt";
        static const char kOut[] = "\"\\/\b\f\n\r\t";
        // strchr would match the terminating NUL of kIn, so a NUL after the backslash is kept from
        // reaching it.
        const char* simple = esc != '\0' ? strchr(kIn, esc) : nullptr;
        if (simple != nullptr) {
            if (out != nullptr)
                out->push_back(kOut[simple - kIn]);
            continue;
        }
        if (esc != 'u' || c.end - c.p < 4)
            return false;
        unsigned cp = 0;
        for (int i = 0; i < 4; ++i) {
            if (!is_hex(c.p[i]))
                return false;
            cp = cp * 16 + hex_value(c.p[i]);
        }
        c.p += 4;
        put_utf8(out, cp);
    }
    // The end of the text came before the closing quote.
    return false;
}

bool parse_number(Cursor& c) {
    const char* start = c.p;
    if (c.p < c.end && *c.p == '-')
        ++c.p;
    if (c.p >= c.end || *c.p < '0' || *c.p > '9')
        return false;
    // A leading zero takes no more digits. "012" stops after the 0, and the caller then fails on
    // the leftover '1'.
    if (*c.p == '0')
        ++c.p;
    else
        while (c.p < c.end && *c.p >= '0' && *c.p <= '9')
            ++c.p;
    if (c.p < c.end && *c.p == '.') {
        ++c.p;
        if (c.p >= c.end || *c.p < '0' || *c.p > '9')
            return false;
        while (c.p < c.end && *c.p >= '0' && *c.p <= '9')
            ++c.p;
    }
    if (c.p < c.end && (*c.p == 'e' || *c.p == 'E')) {
        ++c.p;
        if (c.p < c.end && (*c.p == '+' || *c.p == '-'))
            ++c.p;
        if (c.p >= c.end || *c.p < '0' || *c.p > '9')
            return false;
        while (c.p < c.end && *c.p >= '0' && *c.p <= '9')
            ++c.p;
    }
    return c.p > start;
}

bool parse_word(Cursor& c, const char* word) {
    size_t n = strlen(word);
    // The length is checked before memcmp, so "tru" at the end of the text fails without reading
    // past it.
    if (static_cast<size_t>(c.end - c.p) < n || memcmp(c.p, word, n) != 0)
        return false;
    c.p += n;
    return true;
}

bool parse_value(Cursor& c, int depth);

// The members of an object (after its '{') or the elements of an array
// (after its '['), up to and including the closing bracket.
bool parse_list(Cursor& c, int depth, bool members) {
    // An empty list closes at once. After a comma, another element is required, so "[1,]" fails
    // when the number parser meets ']'.
    const char close = members ? '}' : ']';
    skip_ws(c);
    if (c.p < c.end && *c.p == close) {
        ++c.p;
        return true;
    }
    for (;;) {
        skip_ws(c);
        if (members) {
            if (!parse_string(c, nullptr))
                return false;
            skip_ws(c);
            // Reads the byte and moves past it in one step. The cursor still advances even when
            // the byte is not the expected ':'.
            if (c.p >= c.end || *c.p++ != ':')
                return false;
            skip_ws(c);
        }
        if (!parse_value(c, depth))
            return false;
        skip_ws(c);
        if (c.p >= c.end)
            return false;
        char ch = *c.p++;
        if (ch == close)
            return true;
        if (ch != ',')
            return false;
    }
}

bool parse_value(Cursor& c, int depth) {
    // Each bracket adds one to depth. Any value reached at kJsonMaxDepth is refused, which bounds
    // the recursion.
    if (depth >= kJsonMaxDepth || c.p >= c.end)
        return false;
    switch (*c.p) {
    case '{':
        ++c.p;
        return parse_list(c, depth + 1, true);
    case '[':
        ++c.p;
        return parse_list(c, depth + 1, false);
    case '"':
        return parse_string(c, nullptr);
    case 't':
        return parse_word(c, "true");
    case 'f':
        return parse_word(c, "false");
    case 'n':
        return parse_word(c, "null");
    default:
        // Numbers, and every byte that starts no other value, go to the number parser, which
        // refuses the latter.
        return parse_number(c);
    }
}

} // namespace

bool json_valid(const char* text, size_t n) {
    Cursor c{text, text + n};
    skip_ws(c);
    if (!parse_value(c, 0))
        return false;
    skip_ws(c);
    // Anything but white space after the value makes the whole text invalid.
    return c.p == c.end;
}

// Wraps the member list in braces. For example, `"a":1` is checked as `{"a":1}`, and empty fields
// give "{}", which is valid.
bool json_fields_valid(const std::string& fields) {
    std::string object;
    object.reserve(fields.size() + 2);
    object += '{';
    object += fields;
    object += '}';
    return json_valid(object.data(), object.size());
}

bool json_field(const std::string& line, const std::string& key, std::string& value) {
    Cursor c{line.data(), line.data() + line.size()};
    skip_ws(c);
    if (c.p >= c.end || *c.p++ != '{')
        return false;
    skip_ws(c);
    // An empty object has no members, so the key is not found.
    if (c.p < c.end && *c.p == '}')
        return false;
    for (;;) {
        skip_ws(c);
        std::string name;
        if (!parse_string(c, &name))
            return false;
        skip_ws(c);
        if (c.p >= c.end || *c.p++ != ':')
            return false;
        skip_ws(c);
        const char* start = c.p;
        // Only the first member with this name is used. A string value comes back unescaped, not
        // as its JSON text.
        if (name == key && c.p < c.end && *c.p == '"') {
            value.clear();
            return parse_string(c, &value);
        }
        // Depth starts at 1 because the value sits inside the object's braces, as it would in
        // parse_list.
        if (!parse_value(c, 1))
            return false;
        if (name == key) {
            // The raw text of the value, so `"n": [1, 2]` gives "[1, 2]". Nothing after the
            // matched member is checked.
            value.assign(start, c.p);
            return true;
        }
        skip_ws(c);
        // Members must be separated by commas. Reaching '}' without a match returns false.
        if (c.p >= c.end || *c.p++ != ',')
            return false;
    }
}

} // namespace vb
