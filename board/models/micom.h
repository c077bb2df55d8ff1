// micom.h - what the MICOM model and its boot loader (the I2C model) share.
#pragma once

#include <stdint.h>

#include <string>

namespace vb {
namespace micom {

// The MICOM's flash as the boot loader programs it (64 KiB, erased 0xFF).
constexpr int kFlashSize = 0x10000;
// Where the firmware keeps its version byte: the byte just below the
// interrupt vector table (0xFFE0..0xFFFF) of the MSP430F201x.
constexpr int kVersionAddress = 0xFFDE;
constexpr int kDefaultVersion = 146;

// True from the upgrade request (power command 4, then request 14 with the
// same value) until the boot loader has restarted the firmware.
bool in_boot_loader();
uint8_t* flash();
// The boot loader received the end marker: the MICOM restarts with the
// firmware now in flash (its version byte at kVersionAddress). `programmed`
// is an Intel HEX record of the bytes this transfer wrote.
void restart_firmware(const std::string& programmed);

} // namespace micom
} // namespace vb
