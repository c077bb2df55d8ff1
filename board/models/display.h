// display.h - pictures of the unit's OSD plane: the buffer being shown in
// the board's "osd" file (see OsdHeader in board/proto.h) as a PNG file.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "board/proto.h"

namespace vb {

// One RGB565 pixel as 8-bit red, green and blue; each channel is widened
// by repeating its top bits, so full scale stays full scale.
void rgb565_to_rgb(uint16_t px, unsigned char out[3]);
// Writes the shown buffer of the OSD file at `osd_path` as an 8-bit RGB
// PNG at `png_path`. 0, or -1 with `err` saying why. With `tv`, the
// picture as the video output shows it: the OSD over a neutral frame (the
// board has no camera), its black (the colour the OSD is cleared and
// text boxes are filled with) transparent.
int osd_snapshot(const std::string& osd_path, const std::string& png_path, std::string& err, bool tv = false);
// The shown buffer of the OSD file at `osd_path`: its pixels (RGB565), row
// after row without padding, and its header with lineLength set to match.
// Empty when the unit has no display planes (yet) or they are not valid.
std::vector<unsigned char> osd_shown_pixels(const std::string& osd_path, OsdHeader& h);
// Those pixels as PNG bytes in `out` (with `tv`, as osd_snapshot does). 0 or -1.
int osd_png(const OsdHeader& h, const std::vector<unsigned char>& px, std::string& out, bool tv);
// The neutral frame of a tv snapshot: a dark grey.
constexpr unsigned char kTvFrameGrey = 0x50;
// A snapshot name is one plain file name: letters, digits, '.', '_', '-',
// not starting with '.'.
bool snapshot_name_ok(const std::string& name);

} // namespace vb
