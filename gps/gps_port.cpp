// gps_port.cpp - see gps_port.h.
#include "gps/gps_port.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <unistd.h>

#include "gps/gps_inf.h"
#include "platform/platform.h"

// UBX frames: sync 0xB5 0x62, class, id, 16-bit length, payload, checksum.
// CFG-RST, cold start.
const unsigned char gps_cmd_cold_start[12] = {0xB5, 0x62, 0x06, 0x04, 0x04, 0x00, 0xFF, 0x87, 0x02, 0x00, 0x96, 0xF9};
// CFG-NAVX5.
const unsigned char gps_cmd_set_ana2[48] = {
    0xB5, 0x62, 0x06, 0x23, 0x28, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x03, 0x00, 0x00, 0x00, 0x03, 0x02,
    0x05, 0x10, 0x0F, 0x00, 0x01, 0x01, 0x00, 0x00, 0x43, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,
    0x00, 0x01, 0x00, 0x64, 0x78, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xA4, 0xCD};
// CFG-NAV5.
const unsigned char gps_cmd_static_hold[44] = {
    0xB5, 0x62, 0x06, 0x24, 0x24, 0x00, 0xFF, 0xFF, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x10,
    0x27, 0x00, 0x00, 0x05, 0x00, 0xFA, 0x00, 0xFA, 0x00, 0x64, 0x00, 0x2C, 0x01, 0x32, 0x3C,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x7E, 0xD8};
// CFG-NMEA.
const unsigned char gps_cmd_head_hold[12] = {0xB5, 0x62, 0x06, 0x17, 0x04, 0x00, 0x20, 0x23, 0x00, 0x02, 0x66, 0xD4};
// CFG-SBAS, SBAS off.
const unsigned char gps_cmd_set_sbas_disbale[16] = {0xB5, 0x62, 0x06, 0x16, 0x08, 0x00, 0x00, 0x03,
                                                    0x03, 0x00, 0x51, 0x62, 0x06, 0x00, 0xE3, 0x27};
// CFG-NAVX5.
const unsigned char gps_cmd_set_tricky[48] = {
    0xB5, 0x62, 0x06, 0x23, 0x28, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x03, 0x00, 0x00, 0x00, 0x03, 0x02,
    0x05, 0x10, 0x0F, 0x00, 0x01, 0x01, 0x00, 0x00, 0x43, 0x06, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01,
    0x00, 0x01, 0x00, 0x64, 0x78, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xA5, 0xDD};
// CFG-NAVX5, the one gpslog sends after a cold start.
const unsigned char gps_cmd_set_ana[48] = {
    0xB5, 0x62, 0x06, 0x23, 0x28, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x03, 0x00, 0x00, 0x00, 0x03, 0x02,
    0x03, 0x10, 0x07, 0x00, 0x00, 0x01, 0x00, 0x00, 0x43, 0x06, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01,
    0x00, 0x01, 0x00, 0x64, 0x78, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x9A, 0xA7};

namespace {

// Both the poll timeout and the pause after a hang-up, so either one counts as about one second of
// silence toward kRepublishWaits.
constexpr int kWaitMs = 1000;
// Silent waits in state 0 after which the state is published again.
constexpr int kRepublishWaits = 61;

} // namespace

int gps_is_ack(const unsigned char* buf, int length, int i)
{
    // i + 3 < length keeps all four bytes inside buf: with length 10, i = 6 can match bytes 6..9,
    // while i = 7 cannot.
    return i >= 0 && i + 3 < length && buf[i] == 0xB5 && buf[i + 1] == 0x62 && buf[i + 2] == 0x05 &&
           buf[i + 3] == 0x01;
}

int gps_config_line(GpsConfig* cfg, const unsigned char* buf, int n)
{
    bool acked = false;
    // Bytes before the first '$' only look for it, and dollarSeen lasts across calls; the scan
    // stops at the first ACK-ACK found while a command is awaited.
    for (int i = 0; i < n && !acked; i++) {
        if (!cfg->dollarSeen) {
            cfg->dollarSeen = buf[i] == '$';
            continue;
        }
        if (cfg->awaiting && gps_is_ack(buf, n, i)) {
            printf("$$ GPS RESEVCE ACK (%d)\n", cfg->step);
            cfg->awaiting = false;
            cfg->justAcked = true;
            cfg->step++;
            acked = true;
        }
    }
    if (!acked && cfg->justAcked)
        cfg->step++;
    // -1 tells the caller to send nothing: the receiver has not spoken yet, or all five steps are
    // done, as when the ACK of step 4 makes step 5.
    if (!cfg->dollarSeen || cfg->step >= GPS_CONFIG_STEPS)
        return -1;
    return cfg->step;
}

void gps_config_sent(GpsConfig* cfg, bool whole)
{
    // A partial write changes nothing, so the same step comes back from the next line and its
    // command is written again.
    if (!whole)
        return;
    if (cfg->step == 0) {
        cfg->step = 1; // the first command is not acknowledged
    } else {
        // From step 1 on, the step stays until gps_config_line sees an ACK-ACK, so its command is
        // resent on every line until then.
        cfg->awaiting = true;
        cfg->justAcked = false;
    }
}

const unsigned char* gps_config_command(int step, size_t* length)
{
    static const struct {
        const unsigned char* bytes;
        size_t length;
    } kConfig[GPS_CONFIG_STEPS] = {
        {gps_cmd_set_ana2, sizeof(gps_cmd_set_ana2)},
        {gps_cmd_static_hold, sizeof(gps_cmd_static_hold)},
        {gps_cmd_head_hold, sizeof(gps_cmd_head_hold)},
        {gps_cmd_set_sbas_disbale, sizeof(gps_cmd_set_sbas_disbale)},
        {gps_cmd_set_tricky, sizeof(gps_cmd_set_tricky)},
    };
    // The table index is the step; gps_cmd_cold_start and gps_cmd_set_ana are not steps. A -1 from
    // gps_config_line gives nullptr here.
    if (step < 0 || step >= GPS_CONFIG_STEPS)
        return nullptr;
    *length = kConfig[step].length;
    return kConfig[step].bytes;
}

int gps_line_open(GpsLine* line)
{
    line->fd = open(GPS_PORT_PATH, O_RDWR | O_NOCTTY);
    if (line->fd < 0)
        return -1;
    // Remembered so gps_line_close restores the settings only when they were actually read.
    line->savedValid = tcgetattr(line->fd, &line->saved) == 0;
    // Every other flag and control character 0: no special characters, so
    // UBX bytes arrive unchanged within the lines.
    struct termios tio;
    memset(&tio, 0, sizeof(tio));
    tio.c_cflag = B9600 | CS8 | CLOCAL | CREAD;
    tio.c_iflag = IGNPAR;
    tio.c_oflag = 0;
    // In canonical mode a read returns at most one line, which is why one read is one receiver
    // line elsewhere.
    tio.c_lflag = ICANON;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    tcflush(line->fd, TCIFLUSH);
    tcsetattr(line->fd, TCSANOW, &tio);
    return line->fd;
}

void gps_line_close(GpsLine* line)
{
    if (line->fd < 0)
        return;
    if (line->savedValid)
        tcsetattr(line->fd, TCSANOW, &line->saved);
    close(line->fd);
    line->fd = -1;
}

void gps_line_drop_input(GpsLine* line)
{
    if (line->fd >= 0)
        tcflush(line->fd, TCIFLUSH);
}

int gps_line_send(GpsLine* line, const unsigned char* cmd, size_t length)
{
    if (line->fd < 0)
        return -1;
    return (int)write(line->fd, cmd, length);
}

int gps_poll_create(GpsLine* line)
{
    line->epfd = epoll_create1(0);
    if (line->epfd < 0)
        return -1;
    struct epoll_event ev;
    memset(&ev, 0, sizeof(ev));
    ev.events = EPOLLIN;
    ev.data.fd = line->fd;
    // Room for exactly one event, matching the maxevents of 1 in gps_line_wait.
    line->events = calloc(1, sizeof(struct epoll_event));
    if (line->events == nullptr || epoll_ctl(line->epfd, EPOLL_CTL_ADD, line->fd, &ev) < 0) {
        // Frees what was made and sets epfd to -1, so a later gps_poll_free is harmless.
        gps_poll_free(line);
        return -1;
    }
    return 0;
}

void gps_poll_free(GpsLine* line)
{
    free(line->events);
    line->events = nullptr;
    if (line->epfd >= 0)
        close(line->epfd);
    line->epfd = -1;
}

void gps_parser_restart(GpsParser* parser)
{
    // From WaitForStartByte, Buffering or WaitForCheckSum, off() goes to StateIdle; StateIdle's
    // on() enters WaitForStartByte, whose enter() clears the half-read sentence.
    parser->currentState->off();
    parser->currentState->on();
}

void gps_stream_start(GpsLine* line, GpsParser* parser)
{
    parser->currentState->on();
    line->idle = 0;
}

void gps_stream_line(GpsParser* parser, const unsigned char* buf, int n)
{
    // Only NONE becomes ACTIVE here; a FIX state is left to the RMC decoder.
    if (IsGpsActive() == GPS_STATE_NONE)
        gps_publish_state(GPS_STATE_ACTIVE);
    if (n > 0)
        parser->feed(buf, (size_t)n);
}

// No line within the wait.
static void silence(GpsLine* line, GpsParser* parser)
{
    // On the first silent wait after data, NONE is published once and the parser restarted,
    // without counting idle.
    if (IsGpsActive() != GPS_STATE_NONE) {
        gps_publish_state(GPS_STATE_NONE);
        gps_parser_restart(parser);
        return;
    }
    // Later silent waits are counted: at the 61st, idle reaches 61, NONE is published again and
    // the count restarts, so this repeats about every 61 s of silence. A read with data sets idle
    // back to 0.
    if (++line->idle >= kRepublishWaits) {
        gps_publish_state(GPS_STATE_NONE);
        line->idle = 0;
        gps_parser_restart(parser);
    }
}

int gps_line_wait(GpsLine* line, GpsParser* parser, unsigned char* buf, int size)
{
    struct pollfd p;
    p.fd = line->epfd;
    p.events = POLLIN;
    p.revents = 0;
    // The epoll descriptor itself is polled; when it is ready, epoll_wait with timeout 0 takes the
    // event without blocking, and ready becomes its count.
    int ready = plat_poll(&p, 1, kWaitMs);
    if (ready > 0)
        ready = epoll_wait(line->epfd, static_cast<struct epoll_event*>(line->events), 1, 0);
    // Checked after every wait, data or not: a cleared power flag is set again, unread input is
    // dropped and the parser restarted, so no sentence spans the gap.
    if (!gps_power_state()) {
        gps_power_on();
        tcflush(line->fd, TCIFLUSH);
        gps_parser_restart(parser);
        return 0; // what was ready is gone; a read now would block
    }
    if (ready < 0)
        return 0; // interrupted: the caller looks at Quit_flag
    if (ready == 0) {
        silence(line, parser);
        return 0;
    }
    // At most size bytes; the callers pass GPS_READ_SIZE (255) into a 512-byte buffer.
    ssize_t n = read(line->fd, buf, (size_t)size);
    if (n > 0) {
        line->idle = 0;
        return (int)n;
    }
    // A signal during the read returns 0 without counting silence, so the caller can check
    // Quit_flag.
    if (n < 0 && errno == EINTR)
        return 0;
    // The line reports input but gives none (hung up): count it as a silent
    // wait instead of turning round at once.
    plat_sleep_ms(kWaitMs);
    silence(line, parser);
    return 0;
}
