// Intel HEX loading and the transfer to the MICOM's boot loader.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "devices/hex2bin.h"
#include "fake_board.h"
#include "platform/platform.h"

namespace {

struct Loaded {
    HexRecTable table{};
    std::vector<uint8_t> image = std::vector<uint8_t>(HEX_IMAGE_SIZE, 0);
    int result = 0;
    int records() const { return table.data[0] == nullptr ? 0 : table.last + 1; }
};

// Loads `text` from a temporary file.
Loaded load(const std::string& text) {
    char path[] = "/tmp/dvr-hex-XXXXXX";
    int fd = mkstemp(path);
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) perror("write");
    close(fd);
    Loaded l;
    l.result = loadheximg(path, &l.table, l.image.data());
    unlink(path);
    return l;
}

const char kEnd[] = ":00000001FF\n"; // the end-of-file record

// n data records of `size` bytes from address 0xF800 (byte k of record i =
// i + k), then the end-of-file record.
std::string records(int n, int size = 16) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        char line[16];
        snprintf(line, sizeof line, ":%02X%04X00", size, 0xF800 + i * size);
        out += line;
        int sum = size + ((0xF800 + i * size) >> 8) + ((0xF800 + i * size) & 0xFF);
        for (int k = 0; k < size; ++k) {
            snprintf(line, sizeof line, "%02X", (i + k) & 0xFF);
            out += line;
            sum += (i + k) & 0xFF;
        }
        snprintf(line, sizeof line, "%02X\n", (-sum) & 0xFF);
        out += line;
    }
    return out + kEnd;
}

} // namespace

TEST(HexLoad, LinearAddressPlacesDataAbove64K) {
    Loaded l = load(":020000040001F9\n:040000001122334452\n:00000001FF\n");
    ASSERT_EQ(l.result, 0);
    ASSERT_EQ(l.records(), 1);
    EXPECT_EQ(l.table.address[0], 0x10000);
    EXPECT_EQ(l.table.count[0], 4);
    EXPECT_EQ(l.table.data[0], l.image.data() + 0x10000);
    EXPECT_EQ(l.image[0x10000], 0x11);
    EXPECT_EQ(l.image[0x10003], 0x44);
    EXPECT_EQ(l.image[0x0000], 0xFF);
    EXPECT_EQ(l.image[0x10004], 0xFF);
}

TEST(HexLoad, SegmentAddressAndTheFirstSchemeWins) {
    // Segment 0x1000 -> base 0x10000; the linear record after it is ignored.
    Loaded l = load(std::string(":020000021000EC\n:020000040000FA\n:02001000ABCD76\n") + kEnd);
    ASSERT_EQ(l.result, 0);
    ASSERT_EQ(l.records(), 1);
    EXPECT_EQ(l.table.address[0], 0x10010);
    EXPECT_EQ(l.image[0x10010], 0xAB);
}

TEST(HexLoad, RecordBeyondTheImageIsSkipped) {
    Loaded l =
        load(std::string(":020000040001F9\n:10FFF000000102030405060708090A0B0C0D0E0F89\n:02000000BEEF51\n") + kEnd);
    ASSERT_EQ(l.result, 0);
    ASSERT_EQ(l.records(), 1);
    EXPECT_EQ(l.table.address[0], 0x10000);
    EXPECT_EQ(l.image[0x1FFF0], 0xFF);
    EXPECT_EQ(l.image[0x1FFFF], 0xFF);
}

// A damaged image (a card cut off by a power cut, a bad copy) is refused
// whole: a checksum error anywhere, a file cut short before its end record.
TEST(HexLoad, ChecksumErrorsAndAMissingEndRecordAreRefused) {
    Loaded good = load(std::string(":040000001122334452\r\n") + kEnd);
    ASSERT_EQ(good.result, 0);
    ASSERT_EQ(good.records(), 1);
    EXPECT_EQ(good.image[3], 0x44);
    const std::string refused[] = {
        std::string(":040000001122334400\n") + kEnd,              // data record
        std::string(":040000001122334552\n") + kEnd,              // a data byte changed
        std::string(":020000040001F8\n:040000001122334452\n") + kEnd, // address record
        std::string(":040000001122334452\n:00000001FE\n"),       // end record
        std::string(":0400000011223344\n") + kEnd,                // no checksum
        ":040000001122334452\n",                                   // no end record
        records(3).substr(0, records(3).find(kEnd)),               // cut short
        "",                                                         // empty
    };
    for (const std::string& text : refused)
        EXPECT_EQ(load(text).result, -1) << text;
}

TEST(HexLoad, TableHolds128RecordsAndRefusesMore) {
    Loaded full = load(records(128, 8));
    EXPECT_EQ(full.result, 0);
    EXPECT_EQ(full.records(), 128);
    EXPECT_EQ(full.table.address[127], 0xF800 + 127 * 8);
    EXPECT_EQ(load(records(129, 8)).result, -1);
}

TEST(HexLoad, MalformedLinesAreRefused) {
    const std::string bad[] = {
        ":04000000112233\n",                    // data shorter than its count
        ":0400000011G23344EE\n",                // not hex
        ":0400\n",                              // header cut short
        ":02000004000\n",                       // address record without its value
        ":04000000112233445200\n",              // characters after the checksum
        ":0000000AF6\n",                        // unknown record type
        ":03000004000100F8\n",                  // address record of the wrong length
        ":01000001AA54\n",                      // end record with data
        "# note\n:040000001122334452\n",        // a line that is not a record
    };
    for (const std::string& text : bad) EXPECT_EQ(load(text + kEnd).result, -1) << text;
    EXPECT_EQ(load(std::string(kEnd) + ":040000001122334452\n").result, -1); // after the end
    EXPECT_EQ(load(":040000001122334452\n" + std::string(1100, 'A') + "\n" + kEnd).result, -1);
    // Blank lines carry nothing and are passed over; start addresses are
    // taken as sound records and mean nothing here.
    Loaded l = load(std::string("\n:040000001122334452\n \r\n:0400000500000000F7\n\n") + kEnd + "\n");
    EXPECT_EQ(l.result, 0);
    EXPECT_EQ(l.records(), 1);
}

TEST(HexLoad, PathAndBufferChecks) {
    HexRecTable t{};
    std::vector<uint8_t> image(HEX_IMAGE_SIZE);
    std::string longPath = "/tmp/" + std::string(HEX_PATH_MAX, 'x');
    EXPECT_EQ(loadheximg(longPath.c_str(), &t, image.data()), -1);
    EXPECT_EQ(loadheximg("/nonexistent/mcu.hex", &t, image.data()), -1);
    EXPECT_EQ(loadheximg("/dev/null", &t, nullptr), -1);
    EXPECT_EQ(loadheximg("/dev/null", &t, image.data()), -1); // no end record
    EXPECT_EQ(t.data[0], nullptr);
}

namespace {

// A boot loader on the fake board: slave 0x49 answers while present;
// reports ready `busy` reads after each block.
struct FakeLoader {
    bool present = true;
    bool neverReady = false;
    int failRegister = -1; // writes to it fail
    int busy = 1;
    int wait = 0;
    int slave = 0;
    uint8_t reg[0x46] = {};
    uint16_t count = 0;
    std::map<int, uint8_t> flash;
    std::vector<int> blocks; // start addresses in order
    bool ended = false;

    BoardReply on(const BoardRequest& rq) {
        BoardReply rp = {};
        if (std::string(rq.dev) != "i2c") return rp;
        if (rq.op == 0) {
            slave = rq.arg[0];
            return rp;
        }
        if (!present || slave != 0x49) {
            rp.ret = -1;
            return rp;
        }
        int rw = rq.arg[0], r = rq.arg[1], v = rq.arg[3];
        if (rw == 1 && r == 0x45) {
            rp.val[0] = (!neverReady && wait-- <= 0) ? 1 : 0;
            return rp;
        }
        if (rw == 0 && r == failRegister) {
            rp.ret = -1;
            return rp;
        }
        if (r == 0x42) count = static_cast<uint16_t>(v);
        else if (r < 0x46) reg[r] = static_cast<uint8_t>(v);
        if (r == 0x45 && v == 0 && wait < 0) commit();
        return rp;
    }
    void commit() {
        int address = reg[0x40] | reg[0x41] << 8;
        if (count == 0 && address == 0xFFFF) {
            ended = true;
            present = false; // restarts into the new firmware
            return;
        }
        for (int k = 0; k < count; ++k) flash[address + k] = reg[k];
        blocks.push_back(address);
        wait = busy;
    }
};

struct Transfer : ::testing::Test {
    FakeBoard board;
    FakeLoader loader;
    Loaded image;
    void SetUp() override {
        board.answer = [this](const BoardRequest& rq) { return loader.on(rq); };
        g_micomReadyLimitMs = 300;
    }
    void TearDown() override { g_micomReadyLimitMs = 10000; }
};

} // namespace

TEST_F(Transfer, EveryRecordReachesTheBootLoader) {
    image = load(records(3));
    ASSERT_EQ(image.result, 0);
    ASSERT_EQ(DoMicomUpgrade(&image.table), 0);
    EXPECT_EQ(board.micom(), (std::vector<std::string>{"11:4", "14:4"}));
    // The last record too: it holds the reset vector on this MICOM.
    EXPECT_EQ(loader.blocks, (std::vector<int>{0xF800, 0xF810, 0xF820}));
    ASSERT_EQ(loader.flash.size(), 48u);
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 16; ++k) EXPECT_EQ(loader.flash[0xF800 + i * 16 + k], i + k);
    EXPECT_FALSE(loader.ended);
    EXPECT_EQ(DoneMicomUpgrade(), 0);
    EXPECT_TRUE(loader.ended);
}

TEST_F(Transfer, SingleRecordImage) {
    image = load(std::string(":02FFFE000044BD\n") + kEnd);
    ASSERT_EQ(DoMicomUpgrade(&image.table), 0);
    EXPECT_EQ(loader.blocks, std::vector<int>{0xFFFE});
    EXPECT_EQ(loader.flash[0xFFFF], 0x44);
}

TEST_F(Transfer, UnsendableTablesAreRefusedBeforeAnyRequest) {
    Loaded high = load(std::string(":020000040001F9\n:040000001122334452\n") + kEnd); // above 0xFFFF
    Loaded wide = load(records(1, 65));                              // beyond the data registers
    Loaded empty = load(":00000001FF\n");
    for (Loaded* l : {&high, &wide, &empty}) {
        ASSERT_EQ(l->result, 0);
        EXPECT_EQ(DoMicomUpgrade(&l->table), -1);
    }
    EXPECT_EQ(DoMicomUpgrade(nullptr), -1);
    EXPECT_TRUE(board.requests().empty());
}

TEST_F(Transfer, BootLoaderThatNeverAnswersReadyEndsTheTransfer) {
    image = load(records(2));
    loader.neverReady = true;
    EXPECT_EQ(DoMicomUpgrade(&image.table), -1);
    EXPECT_TRUE(loader.blocks.empty());
    EXPECT_EQ(DoneMicomUpgrade(), -1);
    EXPECT_FALSE(loader.ended);
}

// Any write of a block that fails ends the transfer as failed: a data byte
// that did not arrive, an address, the count or the handshake.
TEST_F(Transfer, FailedWriteEndsTheTransfer) {
    image = load(records(2));
    for (int reg : {0x05, 0x40, 0x41, 0x42, 0x45}) {
        board.clear();
        loader = FakeLoader();
        loader.failRegister = reg;
        EXPECT_EQ(DoMicomUpgrade(&image.table), -1) << reg;
        EXPECT_TRUE(loader.blocks.empty()) << reg;
    }
}

TEST(Smbus, WrappersUseTheByteAndWordSizes) {
    FakeBoard board;
    board.answer = [](const BoardRequest& rq) {
        BoardReply rp = {};
        rp.val[0] = 0x1A5;
        return rp;
    };
    int fd = plat_i2c_open("/dev/i2c/1");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(i2c_smbus_read_byte_data(fd, 0x45), 0xA5);
    EXPECT_EQ(i2c_smbus_write_byte_data(fd, 0x40, 0x12), 0);
    EXPECT_EQ(i2c_smbus_write_word_data(fd, 0x42, 0x1234), 0);
    plat_i2c_close(fd);
    auto rq = board.requests();
    ASSERT_EQ(rq.size(), 3u);
    EXPECT_EQ((std::vector<int>{rq[0].arg[0], rq[0].arg[1], rq[0].arg[2]}), (std::vector<int>{1, 0x45, 2}));
    EXPECT_EQ((std::vector<int>{rq[1].arg[0], rq[1].arg[1], rq[1].arg[2], rq[1].arg[3]}),
              (std::vector<int>{0, 0x40, 2, 0x12}));
    EXPECT_EQ((std::vector<int>{rq[2].arg[0], rq[2].arg[1], rq[2].arg[2], rq[2].arg[3]}),
              (std::vector<int>{0, 0x42, 3, 0x1234}));
}
