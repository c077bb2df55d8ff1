// Our video-kit stand-in: display planes, buffers, the key reader and the
// start gate.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "board/proto.h"
#include "platform/dmai.h"
#include "platform/vboard/board_client.h"
#include "tests/platform/helpers.h"

namespace {

// Size in bytes of one OSD plane: a 1440-byte line (720 RGB565 pixels at two bytes each) times 480
// lines, 691200 in all. Planes follow the header back to back in the file.
constexpr size_t kPlane = 1440 * 480;

// Reads the OsdHeader from the start of the planes file through a fresh descriptor, so it sees
// what was written for the board. A short read is recorded as a failure, but the zero-initialised
// header is still returned.
OsdHeader read_header(const std::string& path) {
    OsdHeader h{};
    int fd = open(path.c_str(), O_RDONLY);
    EXPECT_EQ(read(fd, &h, sizeof h), static_cast<ssize_t>(sizeof h));
    close(fd);
    return h;
}

// The first byte of plane `index` as the board reads it from the file.
int plane_byte(const std::string& path, int index) {
    unsigned char b = 0;
    int fd = open(path.c_str(), O_RDONLY);
    // Plane `index` starts after the header plus `index` whole planes. For example, plane 1 begins
    // at sizeof(OsdHeader) + 691200.
    EXPECT_EQ(pread(fd, &b, 1, static_cast<off_t>(sizeof(OsdHeader) + kPlane * static_cast<size_t>(index))), 1);
    close(fd);
    return b;
}

// Draws a mark into the working buffer, shows it, and returns the index
// the header now shows.
int draw_and_show(Display_Handle d, Buffer_Handle b, unsigned char mark, const std::string& osd) {
    // Only the first byte is marked, and that is the byte plane_byte checks after the put.
    Buffer_getUserPtr(b)[0] = static_cast<int8_t>(mark);
    EXPECT_EQ(Display_put(d, b), 0);
    // Reads the header back from the file rather than from the handle, so the result is what the
    // board would show.
    return read_header(osd).shown;
}

// A board folder served to this process, and the planes file in it.
class Display : public ::testing::Test {
  protected:
    // Points the board client at this fixture's folder before any Display_create, so the planes
    // file lands in dir/osd and goes away with dir.
    void SetUp() override { vb_set_dir(dir.path.c_str()); }
    Display_Handle create() { return Display_create(nullptr, &Display_Attrs_DM365_OSD_DEFAULT); }
    TempDir dir;
    // Built after dir because members initialise in declaration order; placed before dir it would
    // read an empty path.
    const std::string osd = dir / "osd";
};

TEST_F(Display, CreatesThePlanesOfTheDefaultAttributes) {
    Display_Handle d = create();
    ASSERT_NE(d, nullptr);
    struct stat st;
    ASSERT_EQ(stat(osd.c_str(), &st), 0);
    // The file holds exactly the header and two planes, matching numBufs 2 below.
    EXPECT_EQ(st.st_size, static_cast<off_t>(sizeof(OsdHeader) + 2 * kPlane));
    OsdHeader h = read_header(osd);
    EXPECT_EQ(h.magic, VB_OSD_MAGIC);
    EXPECT_EQ(h.width, 720);
    EXPECT_EQ(h.height, 480);
    EXPECT_EQ(h.lineLength, 1440);
    EXPECT_EQ(h.numBufs, 2);

    Buffer_Handle b;
    ASSERT_EQ(Display_get(d, &b), 0);
    BufferGfx_Dimensions dim;
    ASSERT_EQ(BufferGfx_getDimensions(b, &dim), 0);
    EXPECT_EQ(dim.x, 0);
    EXPECT_EQ(dim.width, 720);
    EXPECT_EQ(dim.height, 480);
    EXPECT_EQ(dim.lineLength, 1440);
    // A working buffer is one whole plane, 1440 × 480 bytes.
    EXPECT_EQ(Buffer_getSize(b), static_cast<int32_t>(kPlane));
    EXPECT_EQ(BufferGfx_getColorSpace(b), ColorSpace_RGB565);
    EXPECT_EQ(Display_delete(d), 0);
}

TEST_F(Display, PutShowsTheBufferAndGetHandsOutTheOther) {
    Display_Handle d = create();
    ASSERT_NE(d, nullptr);
    // Captured before any put, so the first put can be shown to switch away from the plane already
    // on screen.
    int shown_at_start = read_header(osd).shown;

    Buffer_Handle first, second, third;
    ASSERT_EQ(Display_get(d, &first), 0);
    int s1 = draw_and_show(d, first, 0xAB, osd);
    EXPECT_NE(s1, shown_at_start); // the first buffer was not the one on screen
    EXPECT_EQ(plane_byte(osd, s1), 0xAB);

    ASSERT_EQ(Display_get(d, &second), 0);
    EXPECT_NE(second, first);
    int s2 = draw_and_show(d, second, 0xCD, osd);
    EXPECT_NE(s2, s1);
    EXPECT_EQ(plane_byte(osd, s2), 0xCD);

    ASSERT_EQ(Display_get(d, &third), 0);
    // With two planes, get alternates between them, so the third get hands back the first buffer.
    EXPECT_EQ(third, first);

    // Display_put refuses, with -1, a buffer that this display did not hand out.
    Buffer_Handle foreign = BufferGfx_create(720, 480, ColorSpace_RGB565);
    EXPECT_EQ(Display_put(d, foreign), -1);
    Buffer_delete(foreign);
    EXPECT_EQ(Display_delete(d), 0);
}

TEST_F(Display, ReopenedPlanesKeepWhatIsShown) {
    Display_Handle d = create();
    ASSERT_NE(d, nullptr);
    Buffer_Handle b;
    ASSERT_EQ(Display_get(d, &b), 0);
    int shown = draw_and_show(d, b, 0x5A, osd);
    // Deleting the display leaves the planes file in place, and the next create reopens it instead
    // of resetting it.
    Display_delete(d);

    d = create();
    ASSERT_NE(d, nullptr);
    // After reopening, the shown index and the plane contents are kept as they were.
    EXPECT_EQ(read_header(osd).shown, shown);
    EXPECT_EQ(plane_byte(osd, shown), 0x5A);
    ASSERT_EQ(Display_get(d, &b), 0);
    EXPECT_NE(draw_and_show(d, b, 0x11, osd), shown); // got the hidden one
    Display_delete(d);
}

TEST(Buffers, MemoryBuffersFollowTheDocumentedLayouts) {
    struct Case {
        ColorSpace_Type cs;
        int32_t lineLength;
    };
    // lineLength is width times the bytes per pixel of the first plane: RGB565 takes 2 (200) and
    // the semi-planar 4:2:2 luma line takes 1 (100). Both layouts come to 2000 bytes, the YUV case
    // as luma plus an equal-sized interleaved chroma plane.
    for (Case c : {Case{ColorSpace_RGB565, 200}, Case{ColorSpace_YUV422PSEMI, 100}}) {
        Buffer_Handle b = BufferGfx_create(100, 10, c.cs);
        ASSERT_NE(b, nullptr);
        BufferGfx_Dimensions dim;
        ASSERT_EQ(BufferGfx_getDimensions(b, &dim), 0);
        EXPECT_EQ(dim.width, 100);
        EXPECT_EQ(dim.height, 10);
        EXPECT_EQ(dim.lineLength, c.lineLength);
        EXPECT_EQ(Buffer_getSize(b), 2000);
        EXPECT_EQ(BufferGfx_getColorSpace(b), c.cs);
        const int8_t* p = Buffer_getUserPtr(b);
        // New buffers come zero-filled.
        EXPECT_EQ(std::count(p, p + 2000, 0), 2000);
        Buffer_delete(b);
    }
    // Creation returns nullptr for a zero width, for UYVY, and for a 100000 × 100000 RGB565
    // request.
    EXPECT_EQ(BufferGfx_create(0, 10, ColorSpace_RGB565), nullptr);
    EXPECT_EQ(BufferGfx_create(10, 10, ColorSpace_UYVY), nullptr);
    EXPECT_EQ(BufferGfx_create(100000, 100000, ColorSpace_RGB565), nullptr);
}

TEST(KeyReader, OpensTheDeviceIntoAZeroedRecordAndFlushes) {
    TempDir dir;
    const std::string dev = dir / "event0";
    // A FIFO stands in for the input device. Opening it read-write and non-blocking lets the
    // writer open without waiting for a reader.
    ASSERT_EQ(mkfifo(dev.c_str(), 0644), 0);
    int writer = open(dev.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    Ir_Attrs attrs = {dev.c_str()};
    Ir_Handle ir = Ir_create(&attrs);
    ASSERT_NE(ir, nullptr);
    EXPECT_GE(ir->fd, 0);
    EXPECT_EQ(ir->code, 0);
    EXPECT_EQ(ir->value, 0);
    EXPECT_EQ(ir->sec, 0);

    // Three 16-byte records' worth of bytes; only their count matters, since Ir_fflush must drain
    // them all.
    unsigned char events[3 * 16] = {1, 2, 3};
    ASSERT_EQ(write(writer, events, sizeof events), static_cast<ssize_t>(sizeof events));
    EXPECT_EQ(Ir_fflush(ir), 0);
    unsigned char b;
    // Expects -1 rather than a wait, so the reader's descriptor must be non-blocking and drained
    // by the flush.
    EXPECT_EQ(read(ir->fd, &b, 1), -1); // nothing left
    EXPECT_EQ(Ir_delete(ir), 0);
    close(writer);

    // A missing device path makes Ir_create return nullptr.
    Ir_Attrs missing = {"/nonexistent/event0"};
    EXPECT_EQ(Ir_create(&missing), nullptr);
}

TEST(StartGate, ClosedGateHoldsUntilOpened) {
    Pause_Handle p = Pause_create(&Pause_Attrs_DEFAULT);
    ASSERT_NE(p, nullptr);
    Pause_test(p); // open at creation: passes at once

    // With the gate closed, each Pause_test blocks until Pause_off. Two threads show that one
    // opening releases every waiter.
    Pause_on(p);
    std::atomic<int> passed{0};
    std::thread t1([&] { Pause_test(p); ++passed; });
    std::thread t2([&] { Pause_test(p); ++passed; });
    // Gives both threads time to reach Pause_test; passed still being 0 afterwards means both are
    // held.
    usleep(50000);
    EXPECT_EQ(passed.load(), 0);
    Pause_off(p);
    t1.join();
    t2.join();
    EXPECT_EQ(passed.load(), 2);
    EXPECT_EQ(Pause_delete(p), 0);
}

} // namespace
