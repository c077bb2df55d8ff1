// gpsfeed: configures the GPS receiver once with its UBX commands, then
// parses the NMEA stream and publishes the GPS state and fix to the system
// server, until SIGINT.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "gps/gps_inf.h"
#include "gps/gps_port.h"
#include "gps/nmea_parser.h"
#include "platform/platform.h"

namespace {

// Sends the receiver's configuration, one command per line read.
void configure(GpsLine* line, unsigned char* buf)
{
    GpsConfig cfg;
    while (cfg.step < GPS_CONFIG_STEPS && !Quit_flag) {
        ssize_t n = read(line->fd, buf, GPS_READ_SIZE);
        if (n <= 0) {
            if (n == 0 || errno != EINTR)
                plat_sleep_ms(1000); // a line that gives nothing must not spin
            continue;
        }
        int step = gps_config_line(&cfg, buf, (int)n);
        size_t length = 0;
        const unsigned char* cmd = gps_config_command(step, &length);
        if (cmd != nullptr)
            gps_config_sent(&cfg, gps_line_send(line, cmd, length) == (int)length);
    }
}

void stream(GpsLine* line, GpsParser* parser, unsigned char* buf)
{
    gps_stream_start(line, parser);
    while (!Quit_flag) {
        int n = gps_line_wait(line, parser, buf, GPS_READ_SIZE);
        if (n > 0)
            gps_stream_line(parser, buf, n);
    }
}

} // namespace

int main()
{
    plat_init("gpsfeed");
    setvbuf(stdout, nullptr, _IOLBF, 0);
    MyGpsParser parser;
    printf("\n*******************************\n  GPS Receiver Start \n*******************************\n");
    unsigned char buf[GPS_READ_BUFFER];
    memset(buf, 0, sizeof(buf));

    gps_attachSignalHandler(SIGINT, signalHandler);
    SetGpsState(GPS_STATE_NONE);
    gps_power_on();

    GpsLine line;
    if (gps_line_open(&line) < 0)
        Quit_flag = 1;
    InitSys2GPS();
    gps_publish_state(GPS_STATE_NONE);
    // The server may have kept us waiting for a long time: the lines the
    // receiver sent meanwhile are stale, and each would send the
    // configuration again before the receiver could answer the first.
    gps_line_drop_input(&line);
    if (FILE* reset = fopen(GPS_RESET_PATH, "r")) {
        fclose(reset);
        gps_line_send(&line, gps_cmd_cold_start, sizeof(gps_cmd_cold_start));
    }

    configure(&line, buf);
    if (!Quit_flag && gps_poll_create(&line) == 0)
        stream(&line, &parser, buf);

    parser.currentState->off();
    gps_poll_free(&line);
    gps_publish_state(GPS_STATE_NONE);
    DeinitSys2GPS();
    gps_line_close(&line);
    return 0;
}
