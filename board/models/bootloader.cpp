// The MICOM's boot loader on I2C slave 0x49, present while the MICOM is in
// it (power command 4 and request 14). Registers: 0x00..0x3F the data bytes
// of a block, 0x40/0x41 the block's address, 0x42 its length, 0x45 the
// handshake: it reads 1 when the loader is ready for a block; a 0 written
// to it programs the block into the MICOM's flash, which takes kProgramMs,
// during which it reads 0. A block of length 0 at 0xFFFF is the end
// marker: the MICOM restarts with the new firmware and the slave is gone.
// Every transfer is traced as an `i2c` entry {op, reg, val}.
#include <stdio.h>

#include <array>
#include <map>
#include <vector>

#include "board/model.h"
#include "board/models/micom.h"

namespace vb {
namespace {

constexpr int kSlave = 0x49;
constexpr int kBlockMax = 0x40;
constexpr int REG_ADDR_LO = 0x40, REG_ADDR_HI = 0x41, REG_COUNT = 0x42, REG_HANDSHAKE = 0x45;
constexpr int kProgramMs = 8; // flash write time of a block
constexpr int kSmbusByte = 2, kSmbusWord = 3;

struct Loader {
    int slave = -1;
    std::array<uint8_t, REG_HANDSHAKE + 1> reg{};
    int count = 0;
    int64_t busy_until = 0;
    bool pending = false;              // a block was written since the last one
    std::map<int, uint8_t> programmed; // this transfer's bytes by address
    bool active = false;               // in the boot loader when last asked
};

Loader l;

// Intel HEX of the bytes programmed: 16-byte records of consecutive bytes.
std::string intel_hex(const std::map<int, uint8_t>& bytes) {
    std::string out;
    auto it = bytes.begin();
    while (it != bytes.end()) {
        int start = it->first;
        std::vector<uint8_t> run;
        while (it != bytes.end() && it->first == start + static_cast<int>(run.size()) && run.size() < 16)
            run.push_back((it++)->second);
        char line[64];
        int n = snprintf(line, sizeof line, ":%02X%04X00", static_cast<unsigned>(run.size()), start);
        unsigned sum = static_cast<unsigned>(run.size()) + (start >> 8) + (start & 0xFF);
        for (uint8_t b : run) {
            n += snprintf(line + n, sizeof line - n, "%02X", b);
            sum += b;
        }
        snprintf(line + n, sizeof line - n, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
        out += line;
    }
    return out + ":00000001FF\n";
}

void program_block() {
    l.pending = false;
    int address = l.reg[REG_ADDR_LO] | l.reg[REG_ADDR_HI] << 8;
    if (l.count == 0 && address == 0xFFFF) {
        std::string record = intel_hex(l.programmed);
        l.programmed.clear();
        l.active = false;
        micom::restart_firmware(record);
        return;
    }
    if (l.count > kBlockMax) {
        error("i2c: block of " + std::to_string(l.count) + " bytes at " + std::to_string(address) +
              " is longer than the boot loader's 64 data registers; not programmed");
        return;
    }
    uint8_t* flash = micom::flash();
    for (int k = 0; k < l.count; ++k) {
        int a = (address + k) & (micom::kFlashSize - 1);
        flash[a] = l.reg[k];
        l.programmed[a] = l.reg[k];
    }
    l.busy_until = now_ms() + kProgramMs;
}

bool ready() { return now_ms() >= l.busy_until; }

int smbus(int read_write, int reg, int size, int value, int* out) {
    if (l.slave != kSlave || !micom::in_boot_loader())
        return -1; // nobody answers at that address
    if (!l.active) { // a new transfer starts
        l.active = true;
        l.programmed.clear();
        l.busy_until = 0;
    }
    if (reg < 0 || reg > REG_HANDSHAKE || (size != kSmbusByte && size != kSmbusWord))
        return -1;
    if (read_write == 1) {
        *out = reg == REG_HANDSHAKE ? (ready() ? 1 : 0) : l.reg[reg];
        return 0;
    }
    if (reg == REG_HANDSHAKE) {
        // "Block complete" comes twice; only a block written since counts.
        if (value == 0 && l.pending && ready())
            program_block();
        return 0;
    }
    if (reg == REG_COUNT)
        l.count = size == kSmbusWord ? (value & 0xFFFF) : (value & 0xFF);
    else
        l.reg[reg] = static_cast<uint8_t>(value);
    l.pending = true;
    return 0;
}

void i2c_request(const BoardRequest& rq, BoardReply& rp) {
    rp.ret = 0;
    if (rq.op == 0) {
        l.slave = rq.arg[0];
        trace("i2c", "\"op\":\"slave\",\"reg\":0,\"val\":" + std::to_string(rq.arg[0]));
        return;
    }
    if (rq.op != 1) {
        rp.ret = -1;
        return;
    }
    int rw = rq.arg[0], reg = rq.arg[1], size = rq.arg[2], value = rq.arg[3];
    int out = 0;
    rp.ret = smbus(rw, reg, size, value, &out);
    rp.val[0] = out;
    std::string fields = std::string("\"op\":") + (rw == 1 ? "\"read\"" : "\"write\"") + ",\"reg\":" +
                         std::to_string(reg) + ",\"val\":" + std::to_string(rw == 1 ? out : value);
    if (rp.ret < 0)
        fields += ",\"ret\":-1";
    trace("i2c", fields);
}

void i2c_power_off() {
    l = Loader();
}

const Model kBootLoader = {"i2c", nullptr, nullptr, nullptr, nullptr, i2c_power_off, i2c_request, nullptr};
VB_MODEL(kBootLoader);

} // namespace
} // namespace vb
