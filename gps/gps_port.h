// gps_port.h - what gpsfeed and gpslog share around the parser: the
// receiver's serial line, its UBX commands, and the streaming wait with
// the power-flag and silence rules.
#pragma once

#include <stddef.h>
#include <termios.h>

#include "gps/nmea_parser.h"

#define GPS_PORT_PATH "/dev/ttyS1"
#define GPS_RESET_PATH "/tmp/gps_reset"

// Bytes asked for by one read: one line of the receiver.
enum { GPS_READ_SIZE = 255, GPS_READ_BUFFER = 512 };

// The receiver's UBX commands, sent byte for byte.
extern const unsigned char gps_cmd_cold_start[12];
extern const unsigned char gps_cmd_set_ana2[48];
extern const unsigned char gps_cmd_static_hold[44];
extern const unsigned char gps_cmd_head_hold[12];
extern const unsigned char gps_cmd_set_sbas_disbale[16];
extern const unsigned char gps_cmd_set_tricky[48];
extern const unsigned char gps_cmd_set_ana[48];

// 1 when bytes 0xB5 0x62 0x05 0x01 (UBX ACK-ACK) start at buf[i].
int gps_is_ack(const unsigned char* buf, int length, int i);

// The configuration handshake of gpsfeed, one line at a time: five
// commands, each but the first sent until an ACK-ACK follows (any ACK-ACK
// counts; it is not matched to a command).
enum { GPS_CONFIG_STEPS = 5 };
struct GpsConfig {
    bool dollarSeen = false; // a "$" came: the receiver talks
    bool awaiting = false;   // a command waits for its acknowledgement
    bool justAcked = false;
    int step = 0; // 0..5; 5 = configured
};
// Scans one line read from the receiver; returns the step whose command
// is to be sent now, or -1.
int gps_config_line(GpsConfig* cfg, const unsigned char* buf, int n);
// The command of the step returned above was written whole (or not).
void gps_config_sent(GpsConfig* cfg, bool whole);
// The command of a configuration step.
const unsigned char* gps_config_command(int step, size_t* length);

struct GpsLine {
    int fd = -1;
    struct termios saved;
    bool savedValid = false;
    int epfd = -1;
    void* events = nullptr; // the poll buffer
    int idle = 0;           // silent waits in a row while the state is 0
};

// Opens the line (no controlling terminal), saves its settings, drops
// pending input and applies 9600 8N1, canonical lines. The descriptor or -1.
int gps_line_open(GpsLine* line);
// Restores the saved settings and closes the line.
void gps_line_close(GpsLine* line);
// Discards what the receiver sent and was not read yet.
void gps_line_drop_input(GpsLine* line);
// Writes a command; the number of bytes written (the whole command on
// success), or -1.
int gps_line_send(GpsLine* line, const unsigned char* cmd, size_t length);

// The poll instance on the line. 0, or -1 when it cannot be made.
int gps_poll_create(GpsLine* line);
void gps_poll_free(GpsLine* line);

// Back to WaitForStartByte with an empty sentence: off() then on().
void gps_parser_restart(GpsParser* parser);

// Streaming begins: on() of the parser's current state, idle count 0.
void gps_stream_start(GpsLine* line, GpsParser* parser);
// A line read while streaming: state 1 on the first data after silence,
// then every byte into the parser.
void gps_stream_line(GpsParser* parser, const unsigned char* buf, int n);

// One streaming pass: waits up to 1000 ms of unit time for a line, applies
// a pending receiver-power request and, on silence, the state rules (state
// 0 once after data, again every 61 silent waits, parser restarted).
// Returns the bytes read into buf (at most `size`), or 0 when no line came.
int gps_line_wait(GpsLine* line, GpsParser* parser, unsigned char* buf, int size);
