// The display of the board: the OSD planes that the unit's programs draw
// into ("/board/osd", created by the platform's Display_create) and the
// `snapshot` action that saves the shown buffer as a PNG picture.
#include "board/models/display.h"

#include <errno.h>
#include <fcntl.h>
#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "board/model.h"
#include "board/proto.h"
#include "board/scenario_parse.h"

namespace vb {

// Worked examples: 0xFFFF gives r=31, so (31<<3)|(31>>2)=255, and g=63 gives 252|3=255, so white.
// A red value of 16 gives 128|4=132.
void rgb565_to_rgb(uint16_t px, unsigned char out[3]) {
    unsigned r = (px >> 11) & 0x1f;
    unsigned g = (px >> 5) & 0x3f;
    unsigned b = px & 0x1f;
    out[0] = static_cast<unsigned char>((r << 3) | (r >> 2));
    out[1] = static_cast<unsigned char>((g << 2) | (g >> 4));
    out[2] = static_cast<unsigned char>((b << 3) | (b >> 2));
}

// Names are capped at 128 characters. Because '/' is rejected, joining the name to the snapshots
// folder cannot leave that folder.
bool snapshot_name_ok(const std::string& name) {
    if (name.empty() || name.size() > 128 || name[0] == '.')
        return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                  c == '-';
        if (!ok)
            return false;
    }
    return true;
}

namespace {

// These caps bound the size product in shown_plane to at most 16384 * 4096 * 8 bytes, which keeps
// it well inside size_t.
constexpr int32_t kMaxSide = 4096;
constexpr int32_t kMaxBufs = 8;

// The file mapped read-only for the time of one snapshot.
struct Mapped {
    void* base = MAP_FAILED;
    size_t size = 0;
    ~Mapped() {
        if (base != MAP_FAILED)
            munmap(base, size);
    }
};

// A file shorter than an OsdHeader is never mapped and is reported as not readable. The descriptor
// is closed right away, because the mapping stays valid without it.
int map_osd(const std::string& path, Mapped& m, std::string& err) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        err = "no display planes (" + path + ": " + strerror(errno) + ")";
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(sizeof(OsdHeader))) {
        m.size = static_cast<size_t>(st.st_size);
        m.base = mmap(nullptr, m.size, PROT_READ, MAP_SHARED, fd, 0);
    }
    close(fd);
    if (m.base == MAP_FAILED) {
        err = "cannot read the display planes " + path;
        return -1;
    }
    return 0;
}

// The shown plane, checked against the file's size; null with err.
const unsigned char* shown_plane(const Mapped& m, OsdHeader& h, std::string& err) {
    // Worked example: 720x480 with lineLength 1440 and 2 buffers needs the header plus 1440*480*2
    // bytes. With shown=1, the plane starts 691200 bytes after the header.
    memcpy(&h, m.base, sizeof h);
    size_t need = 0;
    bool ok = h.magic == VB_OSD_MAGIC && h.width > 0 && h.width <= kMaxSide && h.height > 0 && h.height <= kMaxSide &&
              h.lineLength >= h.width * 2 && h.lineLength <= kMaxSide * 4 && h.numBufs > 0 && h.numBufs <= kMaxBufs &&
              h.shown >= 0 && h.shown < h.numBufs;
    if (ok) {
        need = sizeof(OsdHeader) + static_cast<size_t>(h.lineLength) * static_cast<size_t>(h.height) *
                                       static_cast<size_t>(h.numBufs);
        ok = need <= m.size;
    }
    if (!ok) {
        err = "the display planes are not valid";
        return nullptr;
    }
    return static_cast<const unsigned char*>(m.base) + sizeof(OsdHeader) +
           static_cast<size_t>(h.lineLength) * static_cast<size_t>(h.height) * static_cast<size_t>(h.shown);
}

// Encodes a plane as an 8-bit RGB PNG into `f`. 0 or -1.
int png_to(FILE* f, const OsdHeader& h, const unsigned char* plane, bool tv) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    std::vector<unsigned char> row(static_cast<size_t>(h.width) * 3);
    int r = -1;
    // On an error, libpng jumps back to this setjmp, which skips the rest and leaves r at -1. The
    // destroy call below runs on both paths.
    if (info != nullptr && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        png_set_IHDR(png, info, static_cast<png_uint_32>(h.width), static_cast<png_uint_32>(h.height), 8,
                     PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int32_t y = 0; y < h.height; ++y) {
            const unsigned char* line = plane + static_cast<size_t>(y) * static_cast<size_t>(h.lineLength);
            for (int32_t x = 0; x < h.width; ++x) {
                uint16_t px;
                memcpy(&px, line + 2 * x, 2);
                unsigned char* out = &row[static_cast<size_t>(x) * 3];
                // Only an exact 0x0000 pixel becomes the grey frame; near-black pixels are
                // converted as usual.
                if (tv && px == 0)
                    out[0] = out[1] = out[2] = kTvFrameGrey;
                else
                    rgb565_to_rgb(px, out);
            }
            png_write_row(png, row.data());
        }
        png_write_end(png, nullptr);
        r = 0;
    }
    png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    return r;
}

// When encoding or fclose fails, the partial file is unlinked, so the path holds either a whole
// PNG or nothing.
int write_png(const std::string& path, const OsdHeader& h, const unsigned char* plane, std::string& err,
              bool tv = false) {
    FILE* f = fopen(path.c_str(), "wbe");
    if (f == nullptr) {
        err = "cannot write " + path + ": " + strerror(errno);
        return -1;
    }
    int r = png_to(f, h, plane, tv);
    if (fclose(f) != 0)
        r = -1;
    if (r < 0) {
        err = "cannot write " + path;
        unlink(path.c_str());
    }
    return r;
}

// Creates each prefix that ends before a '/', then the whole path. For "/a/b" it runs mkdir "/a"
// and then "/a/b". Starting at 1 skips the empty prefix of an absolute path, and EEXIST counts as
// success.
int make_dir(const std::string& path) {
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/')
            continue;
        if (mkdir(path.substr(0, i).c_str(), 0755) < 0 && errno != EEXIST)
            return -1;
    }
    return 0;
}

} // namespace

int osd_snapshot(const std::string& osd_path, const std::string& png_path, std::string& err, bool tv) {
    Mapped m;
    if (map_osd(osd_path, m, err) < 0)
        return -1;
    OsdHeader h;
    const unsigned char* plane = shown_plane(m, h, err);
    if (plane == nullptr)
        return -1;
    return write_png(png_path, h, plane, err, tv);
}

// Rows are copied out so the pixels outlive the mapping, and row padding is dropped. With
// lineLength 1600 and width 720, 1440 bytes of each row are kept and lineLength becomes 1440, so
// png_to can read the copy with the same stride.
std::vector<unsigned char> osd_shown_pixels(const std::string& osd_path, OsdHeader& h) {
    Mapped m;
    std::string err;
    std::vector<unsigned char> px;
    if (map_osd(osd_path, m, err) < 0)
        return px;
    const unsigned char* plane = shown_plane(m, h, err);
    if (plane == nullptr)
        return px;
    const size_t row = static_cast<size_t>(h.width) * 2;
    px.resize(row * static_cast<size_t>(h.height));
    for (int32_t y = 0; y < h.height; ++y) {
        const size_t at = static_cast<size_t>(y);
        memcpy(&px[row * at], plane + static_cast<size_t>(h.lineLength) * at, row);
    }
    h.lineLength = h.width * 2;
    return px;
}

// Checks that px covers lineLength*height bytes before encoding into the memory stream. `out` is
// assigned only on success, and the stream buffer is freed on both paths.
int osd_png(const OsdHeader& h, const std::vector<unsigned char>& px, std::string& out, bool tv) {
    if (px.size() < static_cast<size_t>(h.lineLength) * static_cast<size_t>(h.height))
        return -1;
    char* buf = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&buf, &size);
    if (f == nullptr)
        return -1;
    int r = png_to(f, h, px.data(), tv);
    if (fclose(f) != 0)
        r = -1;
    if (r == 0)
        out.assign(buf, size);
    free(buf);
    return r;
}

namespace {

std::string osd_path() { return run_dir() + "/osd"; }

int ensure_snapshots_dir() {
    const std::string& dir = snapshots_dir();
    if (make_dir(dir) < 0) {
        error("snapshot: cannot create " + dir + ": " + strerror(errno));
        return -1;
    }
    return 0;
}

// ---- film: every change of the shown picture, as numbered snapshots ------
//
// Animations (a progress picture turning every half second, a button
// flashing) are over before a snapshot typed at the right moment could
// catch them. A film looks at the shown buffer every EVERY of board time
// and writes the picture whenever it differs from the last one written.
// A look can fall in the middle of the unit's drawing, so a film may hold
// a half-drawn frame between two whole ones.

constexpr int64_t kFilmDefaultEveryMs = 50;
constexpr int kFilmMaxFrames = 9999;

// The `last` field holds the pixels of the last frame written. It is cleared when a new film
// starts, so the first look that finds display planes always writes frame 0001.
struct Film {
    std::string name;
    int64_t everyMs = 0;
    int frames = 0;
    unsigned gen = 0; // a look scheduled for an earlier film is dropped
    bool on = false;
    std::vector<unsigned char> last;
};
Film s_film;
// This counter only grows, so each film start and each `film off` gets a fresh generation.
unsigned s_filmGen;

// The next look is scheduled before anything can fail, so the film goes on after a missing plane
// file or a failed write. The frame number is taken before the write: after a failure that number
// is skipped and `last` is unchanged, so the next look tries again under the next number.
void film_look(unsigned gen) {
    if (!s_film.on || gen != s_film.gen)
        return;
    at(now_ms() + s_film.everyMs, [gen] { film_look(gen); });
    OsdHeader h;
    std::vector<unsigned char> px = osd_shown_pixels(osd_path(), h);
    if (px.empty() || px == s_film.last)
        return;
    if (s_film.frames >= kFilmMaxFrames) {
        error("film " + s_film.name + ": " + std::to_string(kFilmMaxFrames) + " frames written; the film stops");
        s_film.on = false;
        return;
    }
    char num[16];
    snprintf(num, sizeof num, "%04d", ++s_film.frames);
    const std::string png = snapshots_dir() + "/" + s_film.name + "-" + num + ".png";
    std::string why;
    if (ensure_snapshots_dir() < 0)
        return;
    if (write_png(png, h, px.data(), why) < 0) {
        error("film " + s_film.name + ": " + why);
        return;
    }
    s_film.last.swap(px);
    trace("osd", "\"png\":" + json_str(png) + ",\"film\":" + json_str(s_film.name) + ",\"frame\":" +
                     std::to_string(s_film.frames));
}

// "film off" is handled first. A three-word line whose NAME is "off" is rejected. EVERY must be 10
// to 60000 ms of board time, and the first look runs at the current board time.
int film_action(const Words& w, std::string& err) {
    if (w.size() == 2 && w[1] == "off") {
        if (checking())
            return 1;
        s_film.on = false;
        s_film.gen = ++s_filmGen;
        return 1;
    }
    int64_t every = kFilmDefaultEveryMs;
    if (w.size() < 2 || w.size() > 3 || w[1] == "off" || !snapshot_name_ok(w[1]) ||
        (w.size() == 3 && (parse_duration(w[2], every) < 0 || every < 10 || every > 60000))) {
        err = "film NAME [EVERY] (EVERY 10ms to 1m, default 50ms), or film off";
        return -1;
    }
    if (checking())
        return 1;
    s_film = Film{};
    s_film.name = w[1];
    s_film.everyMs = every;
    s_film.on = true;
    s_film.gen = ++s_filmGen;
    film_look(s_film.gen);
    return 1;
}

// When the arguments are good, the action returns 1 even if the snapshot then fails. Run-time
// failures go to error() rather than to err.
int display_action(const Words& w, std::string& err) {
    if (!w.empty() && w[0] == "film")
        return film_action(w, err);
    if (w.empty() || w[0] != "snapshot")
        return 0;
    const bool tv = w.size() == 3 && w[2] == "tv";
    if ((w.size() != 2 && !tv) || !snapshot_name_ok(w[1])) {
        err = "snapshot NAME [tv], NAME a plain file name (letters, digits, . _ -)";
        return -1;
    }
    if (checking())
        return 1;
    std::string png = snapshots_dir() + "/" + w[1] + ".png";
    std::string why;
    if (ensure_snapshots_dir() < 0)
        return 1;
    if (osd_snapshot(osd_path(), png, why, tv) < 0)
        error("snapshot " + w[1] + ": " + why);
    else
        trace("osd", "\"png\":" + json_str(png));
    return 1;
}

// The planes are memory: a new boot starts without them.
void display_power_on() {
    // The unlink results are not checked, so a missing file is fine. A snapshot taken before the
    // unit creates new planes gets the "no display planes" error.
    unlink(osd_path().c_str());
    unlink((run_dir() + "/osd_attr").c_str());
}

// The hooks after tick are left out of the initializer, so `due` and `status` are null and
// models_due treats this model as having no time.
const Model kDisplay = {
    "display",
    "snapshot NAME [tv]                       save the shown OSD buffer as NAME.png (tv: over a neutral video frame)\n"
    "film NAME [EVERY]                        save every change of the shown picture as NAME-0001.png, ...\n"
    "film off                                 (looked at every EVERY of board time, default 50ms)\n",
    display_action,
    nullptr,
    display_power_on,
    nullptr,
    nullptr,
    nullptr,
};
VB_MODEL(kDisplay);

} // namespace

} // namespace vb
