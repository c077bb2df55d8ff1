// The MICOM firmware upgrade: Intel HEX loading and the transfer to the
// MICOM's boot loader over I2C (slave 0x49).
//
// Boot-loader registers: 0x00.. the data bytes of a block, 0x40/0x41 the
// block's address (low, high byte), 0x42 its length (word; the end marker
// writes the byte 0), 0x45 the handshake (reads 1 when ready for a block,
// written 0 when a block is complete).
#include "devices/hex2bin.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "devices/msp430battery.h"
#include "platform/platform.h"

int g_micomReadyLimitMs = 10000;

namespace {

// Loader state.
char Filename[HEX_PATH_MAX + 1];
FILE* Filin;

constexpr int kLineMax = 1024;
constexpr int32_t kImageEnd = 0x1FFFF; // a record must end below this address

enum { REC_DATA = 0, REC_EOF = 1, REC_SEGMENT = 2, REC_START_SEGMENT = 3, REC_LINEAR = 4, REC_START_LINEAR = 5 };

constexpr const char* kBus = "/dev/i2c/1";
constexpr int kSlave = 0x49;
constexpr uint8_t REG_ADDR_LO = 0x40;
constexpr uint8_t REG_ADDR_HI = 0x41;
constexpr uint8_t REG_COUNT = 0x42;
constexpr uint8_t REG_HANDSHAKE = 0x45;
constexpr int kBlockMax = REG_ADDR_LO; // data registers 0x00..0x3F
constexpr int32_t kAddressSpace = 0x10000; // the address registers carry 16 bits
constexpr int kTransferPollMs = 20;
constexpr int kEndPollMs = 100;

// i2c-dev SMBus codes.
constexpr char SMBUS_READ = 1;
constexpr char SMBUS_WRITE = 0;
constexpr int SMBUS_BYTE_DATA = 2;
constexpr int SMBUS_WORD_DATA = 3;

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads `digits` hex digits at *p; advances *p. -1 when they are not there.
long hex_field(const char** p, int digits) {
    long v = 0;
    for (int i = 0; i < digits; ++i) {
        int d = hex_digit((*p)[i]);
        if (d < 0)
            return -1;
        v = v * 16 + d;
    }
    *p += digits;
    return v;
}

struct LoadState {
    HexRecTable* table;
    uint8_t* image;
    int scheme = 0; // address record kind fixed by the first one: 0, 2 or 4
    int32_t base = 0;
    int stored = 0;
    bool ended = false; // the end-of-file record was read
};

int load_error(const char* why, int line) {
    fprintf(stderr, "loadheximg: %s (line %d of %s)\n", why, line, Filename);
    return -1;
}

// The data length each record type must carry (-1: any).
long required_count(long type) {
    switch (type) {
    case REC_DATA:
        return -1;
    case REC_EOF:
        return 0;
    case REC_SEGMENT:
    case REC_LINEAR:
        return 2;
    case REC_START_SEGMENT:
    case REC_START_LINEAR:
        return 4;
    default:
        return -2; // no such record type
    }
}

// One record line, starting after the colon, checked whole before anything
// of it is used: hex digits, its count of data bytes, its checksum (the
// bytes of the record sum to 0), a known type of the right length, nothing
// after the end-of-file record. 0, or -1 when it is refused or the table
// is full.
int load_record(LoadState& st, const char* p, int lineno) {
    const char* start = p;
    long count = hex_field(&p, 2);
    long offset = count < 0 ? -1 : hex_field(&p, 4);
    long type = offset < 0 ? -1 : hex_field(&p, 2);
    if (type < 0)
        return load_error("malformed record", lineno);
    unsigned sum = (unsigned)count + (unsigned)(offset >> 8) + (unsigned)(offset & 0xFF) + (unsigned)type;
    for (long k = 0; k < count; ++k) {
        long byte = hex_field(&p, 2);
        if (byte < 0)
            return load_error("data shorter than its count", lineno);
        sum += (unsigned)byte;
    }
    long checksum = hex_field(&p, 2);
    if (checksum < 0)
        return load_error("record without its checksum", lineno);
    if (*p != '\0')
        return load_error("characters after the checksum", lineno);
    if (((sum + (unsigned)checksum) & 0xFF) != 0)
        return load_error("checksum error", lineno);
    long required = required_count(type);
    if (required == -2)
        return load_error("unknown record type", lineno);
    if (required >= 0 && count != required)
        return load_error("record of the wrong length for its type", lineno);
    if (st.ended)
        return load_error("record after the end-of-file record", lineno);
    p = start + 8; // the data, checked above
    if (type == REC_EOF) {
        st.ended = true;
        return 0;
    }
    if (type == REC_SEGMENT || type == REC_LINEAR) {
        if (st.scheme == 0)
            st.scheme = static_cast<int>(type);
        if (st.scheme != type)
            return 0;
        long value = hex_field(&p, 4);
        st.base = static_cast<int32_t>((type == REC_SEGMENT ? value * 16 : value * 65536) & 0xF0000);
        return 0;
    }
    if (type != REC_DATA)
        return 0; // start addresses mean nothing to the MICOM
    int32_t address = static_cast<int32_t>(offset) + st.base;
    if (address + count > kImageEnd)
        return 0;
    if (st.stored >= HEX_MAX_RECORDS)
        return load_error("more than 128 data records", lineno);
    int i = st.stored++;
    st.table->address[i] = address;
    st.table->count[i] = static_cast<int32_t>(count);
    st.table->data[i] = st.image + address;
    for (long k = 0; k < count; ++k)
        st.image[address + k] = static_cast<uint8_t>(hex_field(&p, 2));
    st.table->last = i;
    return 0;
}

// A line that carries nothing: empty, or only blanks and a carriage return.
bool blank_line(const char* line) {
    for (; *line != '\0'; ++line)
        if (*line != ' ' && *line != '\t' && *line != '\r')
            return false;
    return true;
}

// RAII for the bus with the boot loader selected.
class Bus {
public:
    Bus() : fd_(plat_i2c_open(kBus)) {
        if (fd_ >= 0 && plat_i2c_set_slave(fd_, kSlave) < 0) {
            plat_i2c_close(fd_);
            fd_ = -1;
        }
    }
    ~Bus() {
        if (fd_ >= 0)
            plat_i2c_close(fd_);
    }
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Polls the handshake every `poll_ms` until the boot loader is ready;
// false after g_micomReadyLimitMs.
bool wait_ready(int fd, int poll_ms) {
    int64_t deadline = plat_mono_ms() + g_micomReadyLimitMs;
    for (;;) {
        if (i2c_smbus_read_byte_data(fd, REG_HANDSHAKE) == 1)
            return true;
        if (plat_mono_ms() >= deadline)
            return false;
        plat_sleep_ms(static_cast<unsigned>(poll_ms));
    }
}

// Whether every record can go to the boot loader as it stands.
bool table_sendable(const HexRecTable* t) {
    if (t->last < 0 || t->last >= HEX_MAX_RECORDS || t->data[0] == nullptr)
        return false;
    for (int i = 0; i <= t->last; ++i) {
        if (t->data[i] == nullptr || t->count[i] < 0 || t->count[i] > kBlockMax || t->address[i] < 0 ||
            t->address[i] + t->count[i] > kAddressSpace)
            return false;
    }
    return true;
}

int prepare_micom(void) {
    int fd = plat_micom_open();
    if (fd < 0)
        return -1;
    int32_t v = MICOM_PWR_UPGRADE;
    plat_micom_request(fd, MICOM_POWER, &v);
    v = MICOM_PWR_UPGRADE;
    plat_micom_request(fd, MICOM_UPGRADE, &v);
    plat_micom_close(fd);
    return 0;
}

// One block: data bytes, address, count, then the handshake written twice.
// -1 when any write fails: a block that did not reach the boot loader
// whole must not be reported as transferred.
int send_block(int fd, const HexRecTable* t, int i) {
    int failed = 0;
    for (int k = 0; k < t->count[i]; ++k)
        failed |= i2c_smbus_write_byte_data(fd, static_cast<uint8_t>(k), t->data[i][k]) < 0;
    uint32_t a = static_cast<uint32_t>(t->address[i]);
    if (failed || i2c_smbus_write_byte_data(fd, REG_ADDR_LO, a & 0xFF) < 0 ||
        i2c_smbus_write_byte_data(fd, REG_ADDR_HI, (a >> 8) & 0xFF) < 0 ||
        i2c_smbus_write_word_data(fd, REG_COUNT, static_cast<uint16_t>(t->count[i])) < 0 ||
        i2c_smbus_write_byte_data(fd, REG_HANDSHAKE, 0) < 0)
        return -1;
    i2c_smbus_write_byte_data(fd, REG_HANDSHAKE, 0);
    return 0;
}

} // namespace

// ---- loading ------------------------------------------------------------------

int NoFailOpenInputFile(const char* path) {
    Filin = fopen(path, "r");
    return Filin != nullptr ? 0 : -1;
}

void* NoFailMalloc(size_t size) { return malloc(size); }

int loadheximg(const char* path, HexRecTable* table, uint8_t* image) {
    if (path == nullptr || strlen(path) > HEX_PATH_MAX) {
        fprintf(stderr, "loadheximg: path longer than %d characters\n", HEX_PATH_MAX);
        return -1;
    }
    if (image == nullptr || table == nullptr)
        return -1;
    snprintf(Filename, sizeof Filename, "%s", path);
    if (NoFailOpenInputFile(Filename) < 0)
        return -1;
    memset(image, 0xFF, HEX_IMAGE_SIZE);
    LoadState st;
    st.table = table;
    st.image = image;
    char line[kLineMax + 2];
    int lineno = 0;
    int result = 0;
    while (result == 0 && fgets(line, sizeof line, Filin) != nullptr) {
        ++lineno;
        size_t len = strlen(line);
        if (len > 0 && line[len - 1] == '\n')
            line[--len] = '\0';
        else if (!feof(Filin)) {
            result = load_error("line longer than 1024 characters", lineno);
            break;
        }
        while (len > 0 && (line[len - 1] == '\r' || line[len - 1] == ' ' || line[len - 1] == '\t'))
            line[--len] = '\0';
        if (blank_line(line))
            continue;
        if (line[0] != ':') {
            result = load_error("a line that is not a record", lineno);
            break;
        }
        result = load_record(st, line + 1, lineno);
    }
    fclose(Filin);
    Filin = nullptr;
    // A file cut short (by a power cut, a full card) lacks its end record:
    // half a firmware must never reach the MICOM.
    if (result == 0 && !st.ended)
        result = load_error("no end-of-file record", lineno);
    return result;
}

// ---- SMBus ------------------------------------------------------------------------

int i2c_smbus_access(int fd, char read_write, uint8_t command, int size, uint16_t* data) {
    return plat_i2c_smbus(fd, read_write, command, size, data) < 0 ? -1 : 0;
}

int i2c_smbus_read_byte_data(int fd, uint8_t command) {
    uint16_t data = 0;
    if (i2c_smbus_access(fd, SMBUS_READ, command, SMBUS_BYTE_DATA, &data) < 0)
        return -1;
    return data & 0xFF;
}

int i2c_smbus_write_byte_data(int fd, uint8_t command, uint8_t value) {
    uint16_t data = value;
    return i2c_smbus_access(fd, SMBUS_WRITE, command, SMBUS_BYTE_DATA, &data);
}

int i2c_smbus_write_word_data(int fd, uint8_t command, uint16_t value) {
    uint16_t data = value;
    return i2c_smbus_access(fd, SMBUS_WRITE, command, SMBUS_WORD_DATA, &data);
}

// ---- transfer --------------------------------------------------------------------

int DoMicomUpgrade(HexRecTable* table) {
    if (table == nullptr || !table_sendable(table)) {
        fprintf(stderr, "MICOM upgrade: image cannot be sent (no record, or a record beyond 64 bytes or 0xFFFF)\n");
        return -1;
    }
    if (prepare_micom() < 0)
        return -1;
    Bus bus;
    if (bus.fd() < 0)
        return -1;
    for (int i = 0; i <= table->last; ++i) {
        if (!wait_ready(bus.fd(), kTransferPollMs)) {
            fprintf(stderr, "MICOM upgrade: boot loader not ready (record %d)\n", i);
            return -1;
        }
        if (table->count[i] == 0)
            continue;
        if (send_block(bus.fd(), table, i) < 0) {
            fprintf(stderr, "MICOM upgrade: write to the boot loader failed (record %d)\n", i);
            return -1;
        }
        plat_sleep_ms(kTransferPollMs);
    }
    // Ready again: the boot loader has programmed the last block too.
    if (!wait_ready(bus.fd(), kTransferPollMs)) {
        fprintf(stderr, "MICOM upgrade: boot loader not ready after the last record\n");
        return -1;
    }
    return 0;
}

int DoneMicomUpgrade(void) {
    Bus bus;
    if (bus.fd() < 0)
        return -1;
    bool marked = false;
    int64_t deadline = plat_mono_ms() + g_micomReadyLimitMs;
    while (plat_mono_ms() < deadline) {
        int ready = i2c_smbus_read_byte_data(bus.fd(), REG_HANDSHAKE);
        if (ready == 1) {
            if (i2c_smbus_write_byte_data(bus.fd(), REG_ADDR_LO, 0xFF) < 0 ||
                i2c_smbus_write_byte_data(bus.fd(), REG_ADDR_HI, 0xFF) < 0)
                return marked ? 0 : -1;
            i2c_smbus_write_byte_data(bus.fd(), REG_COUNT, 0);
            i2c_smbus_write_byte_data(bus.fd(), REG_HANDSHAKE, 0);
            marked = true;
            continue;
        }
        // Once the marker is in, a boot loader that no longer answers has
        // handed over to the new firmware.
        if (ready < 0 && marked)
            return 0;
        plat_sleep_ms(kEndPollMs);
    }
    fprintf(stderr, "MICOM upgrade: no restart after the end marker\n");
    return -1;
}
