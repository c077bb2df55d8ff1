// decode - the board's stand-in of the player: "plays" the file named on
// its command line ("-c -v PATH -y 1") by showing its name on the video
// output for a while of board time (`player time DUR`, default 3 s), then
// ends with the exit code the scenario chose for this run (`player exit
// CODE`, one run only), else 0. Its end is traced as a `player` entry with
// the file, the time it played and the code.
#include <stdio.h>
#include <string.h>

#include <string>

#include "board/proto.h"
#include "board/standins/standin.h"
#include "platform/dmai.h"
#include "platform/platform.h"

namespace {

constexpr int kPlayMs = 3000;
constexpr int kScale = 4;

// 3 x 5 glyphs, rows top to bottom, '1' lit.
struct Glyph {
    char c;
    const char* rows;
};
const Glyph kFont[] = {
    {'0', "111101101101111"}, {'1', "010110010010111"}, {'2', "111001111100111"}, {'3', "111001111001111"},
    {'4', "101101111001001"}, {'5', "111100111001111"}, {'6', "111100111101111"}, {'7', "111001001001001"},
    {'8', "111101111101111"}, {'9', "111101111001111"}, {'A', "010101111101101"}, {'B', "110101110101110"},
    {'C', "011100100100011"}, {'D', "110101101101110"}, {'E', "111100110100111"}, {'F', "111100110100100"},
    {'G', "011100101101011"}, {'H', "101101111101101"}, {'I', "111010010010111"}, {'J', "001001001101010"},
    {'K', "101101110101101"}, {'L', "100100100100111"}, {'M', "101111111101101"}, {'N', "110101101101101"},
    {'O', "010101101101010"}, {'P', "110101110100100"}, {'Q', "010101101110011"}, {'R', "110101110101101"},
    {'S', "011100010001110"}, {'T', "111010010010010"}, {'U', "101101101101111"}, {'V', "101101101101010"},
    {'W', "101101111111101"}, {'X', "101101010101101"}, {'Y', "101101010010010"}, {'Z', "111001010100111"},
    {'.', "000000000000010"}, {'_', "000000000000111"}, {'-', "000000111000000"}, {'/', "001001010100100"},
    {':', "000010000010000"},
};

const char* glyph(char c)
{
    if (c >= 'a' && c <= 'z')
        c = static_cast<char>(c - 'a' + 'A');
    for (const Glyph& g : kFont)
        if (g.c == c)
            return g.rows;
    return nullptr;
}

void fill(uint8_t* base, const BufferGfx_Dimensions& d, int x, int y, int w, int h, uint16_t colour)
{
    for (int r = y; r < y + h && r < d.height; r++)
        for (int c = x; c < x + w && c < d.width; c++)
            memcpy(base + r * d.lineLength + c * 2, &colour, 2);
}

void draw_text(uint8_t* base, const BufferGfx_Dimensions& d, int x, int y, const std::string& text, uint16_t colour)
{
    for (char ch : text) {
        const char* rows = glyph(ch);
        for (int i = 0; rows != nullptr && i < 15; i++)
            if (rows[i] == '1')
                fill(base, d, x + (i % 3) * kScale, y + (i / 3) * kScale, kScale, kScale, colour);
        x += 4 * kScale;
        if (x + 3 * kScale > d.width)
            break;
    }
}

void show(const std::string& file)
{
    Display_Handle disp = Display_create(nullptr, &Display_Attrs_DM365_OSD_DEFAULT);
    if (disp == nullptr)
        return;
    Buffer_Handle buf = nullptr;
    BufferGfx_Dimensions d = {};
    if (Display_get(disp, &buf) == 0 && BufferGfx_getDimensions(buf, &d) == 0) {
        auto* base = reinterpret_cast<uint8_t*>(Buffer_getUserPtr(buf));
        fill(base, d, 0, 0, d.width, d.height, 0x0000);
        fill(base, d, 0, d.height / 2 - 40, d.width, 80, 0x2104);
        draw_text(base, d, 16, d.height / 2 - 30, "PLAYING", 0x07E0);
        draw_text(base, d, 16, d.height / 2 + 2, file, 0xFFFF);
        Display_put(disp, buf);
    }
    Display_delete(disp);
}

} // namespace

int main(int argc, char** argv)
{
    plat_init("decode");
    std::string file;
    for (int i = 1; i < argc && file.empty(); i++)
        if (argv[i][0] != '-' && strchr(argv[i], '/') != nullptr)
            file = argv[i];
    printf("decode: playing %s\n", file.c_str());
    show(file);
    const int ms = standin_int(STANDIN_PLAYER_MS, kPlayMs);
    plat_sleep_ms(static_cast<unsigned>(ms));
    int code = standin_int(STANDIN_PLAYER_EXIT, 0) & 0xff;
    standin_consume(STANDIN_PLAYER_EXIT);
    char quoted[1024];
    vb_json_str(quoted, sizeof quoted, file.c_str());
    vb_tracef("\"kind\":\"player\",\"file\":%s,\"ms\":%d,\"code\":%d", quoted, ms, code);
    return code;
}
