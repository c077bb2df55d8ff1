// hex2bin.h - the MICOM firmware upgrade: an Intel HEX file loaded into a
// memory image with a table of its data records, the records transferred
// to the MICOM's boot loader over I2C, and the end marker that restarts the
// MICOM with its new firmware.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define HEX_IMAGE_SIZE 0x20000 // bytes of the image buffer
#define HEX_MAX_RECORDS 128    // data records the table holds
#define HEX_PATH_MAX 80        // longest path loadheximg accepts

// Data records of a loaded image. Zeroed by the caller before loading. On
// the recorder (32-bit) this is the 1540-byte descriptor of 385 words; on a
// PC the pointers are wider, so allocate sizeof(HexRecTable).
struct HexRecTable {
    int32_t address[HEX_MAX_RECORDS]; // start address of data record i
    int32_t count[HEX_MAX_RECORDS];   // number of data bytes of record i
    uint8_t* data[HEX_MAX_RECORDS];   // record i's first byte in the image
    int32_t last;                     // index of the last data record stored
};

// Loads an Intel HEX file into `image` (HEX_IMAGE_SIZE bytes, filled with
// 0xFF first) and `table`. Data records reaching beyond the image (address
// + count > 0x1FFFF) are skipped. Returns 0, or -1 when the path is longer
// than HEX_PATH_MAX, the file cannot be opened, the image is null, or the
// file is not a whole, sound image: a line that is neither blank nor a
// record, a malformed record (not hex, data shorter than its count,
// characters after its checksum, longer than 1024 characters), a record
// whose checksum does not match, an unknown record type or one of the
// wrong length for its type, a record after the end-of-file record, no
// end-of-file record, or more than HEX_MAX_RECORDS data records. A damaged
// or partial firmware is never offered for transfer.
int loadheximg(const char* path, HexRecTable* table, uint8_t* image);
int NoFailOpenInputFile(const char* path);
void* NoFailMalloc(size_t size);

// Transfers every data record of the table to the boot loader (after power
// command 4 and request 14 on the control device). Returns 0 once the boot
// loader confirmed the last record, -1 when the control device or the bus
// cannot be opened, the table cannot be sent as it stands (no record, a
// record of more than 64 bytes or above 0xFFFF), a write of a block fails,
// or the boot loader does not answer ready within g_micomReadyLimitMs.
int DoMicomUpgrade(HexRecTable* table);
// Sends the end marker and returns 0 once the boot loader stops answering
// (the MICOM restarted with its new firmware); -1 when the bus cannot be
// opened or the MICOM still answers after g_micomReadyLimitMs.
int DoneMicomUpgrade(void);

// How long the upgrade waits for the boot loader (unit ms, default 10000).
extern int g_micomReadyLimitMs;

// SMBus transfers of the i2c-dev interface (size codes as <linux/i2c.h>).
int i2c_smbus_access(int fd, char read_write, uint8_t command, int size, uint16_t* data);
int i2c_smbus_read_byte_data(int fd, uint8_t command); // the byte, or -1
int i2c_smbus_write_byte_data(int fd, uint8_t command, uint8_t value);
int i2c_smbus_write_word_data(int fd, uint8_t command, uint16_t value);
