// gpslog: publishes the GPS state and fix as gpsfeed does, without the
// configuration handshake, and copies every line of the receiver into a
// log file on the card, staged in "/tmp/gps.txt" and copied every 201 lines
// and at exit.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "gps/gps_inf.h"
#include "gps/gps_port.h"
#include "gps/nmea_parser.h"
#include "platform/platform.h"

#define GPS_STAGING_PATH "/tmp/gps.txt"

namespace gpslog {

char gfileName[256];
FILE* s_staging = nullptr;
int Log_flag = 0; // lines staged since the last copy
// Lines staged before the copy to the card: the copy runs on the next one.
constexpr int kLinesPerCopy = 200;

// gpslog's own SIGINT handler: it also says so on the error stream.
void signalHandler(int sig)
{
    static const char kText[] = "Quitting!!!\n";
    ssize_t r = write(STDERR_FILENO, kText, sizeof(kText) - 1);
    (void)r;
    Quit_flag = 1;
}

void makeLogName(void)
{
    time_t now = plat_time();
    struct tm t;
    localtime_r(&now, &t);
    snprintf(gfileName, sizeof(gfileName), "/mnt/mmc/gps_log_%04d%02d%02d_%02d%02d%02d.txt", t.tm_year + 1900,
             t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
}

// Appends the staging file to the log file and deletes it. Without a card
// (no log file) the staged lines are dropped.
void log_flush(void)
{
    FILE* log = fopen(gfileName, "a");
    FILE* staged = fopen(GPS_STAGING_PATH, "r");
    if (staged == nullptr) {
        if (log != nullptr)
            fclose(log);
        return;
    }
    if (log != nullptr) {
        // Copied as bytes, not as text lines: a receiver line may hold NUL
        // bytes (UBX frames), and a text copy would cut the line there.
        char chunk[256];
        size_t n;
        while ((n = fread(chunk, 1, sizeof(chunk), staged)) > 0)
            fwrite(chunk, 1, n, log);
        fflush(log);
        fclose(log);
    }
    fclose(staged);
    remove(GPS_STAGING_PATH);
}

void closeStaging(void)
{
    if (s_staging == nullptr)
        return;
    fflush(s_staging);
    fclose(s_staging);
    s_staging = nullptr;
}

// One line of the receiver into the staging file; every 201st line the
// staged lines go to the card. -1 when the staging file cannot be made.
int stageLine(const unsigned char* buf, int n)
{
    if (s_staging == nullptr) {
        s_staging = fopen(GPS_STAGING_PATH, "w");
        if (s_staging == nullptr)
            return -1;
    }
    fwrite(buf, 1, (size_t)n, s_staging);
    if (Log_flag++ > kLinesPerCopy - 1) {
        closeStaging();
        log_flush();
        Log_flag = 0;
    }
    return 0;
}

void stream(GpsLine* line, GpsParser* parser, unsigned char* buf, bool* pendingConfig)
{
    gps_stream_start(line, parser);
    while (!Quit_flag) {
        int n = gps_line_wait(line, parser, buf, GPS_READ_SIZE);
        if (n <= 0)
            continue;
        if (*pendingConfig) {
            gps_line_send(line, gps_cmd_set_ana, sizeof(gps_cmd_set_ana));
            *pendingConfig = false;
        }
        gps_stream_line(parser, buf, n);
        stageLine(buf, n);
    }
}

} // namespace gpslog

using namespace gpslog;

int main()
{
    plat_init("gpslog");
    setvbuf(stdout, nullptr, _IOLBF, 0);
    makeLogName();
    MyGpsParser parser;
    printf("\n*******************************\n  GPS Receiver Start \n*******************************\n");
    unsigned char buf[GPS_READ_BUFFER];
    memset(buf, 0, sizeof(buf));
    gps_attachSignalHandler(SIGINT, gpslog::signalHandler);
    SetGpsState(GPS_STATE_NONE);
    gps_power_on();

    GpsLine line;
    if (gps_line_open(&line) < 0) {
        fprintf(stderr, "Can't open GPS port\n");
        Quit_flag = 1;
    }
    bool pendingConfig = false;
    if (FILE* reset = fopen(GPS_RESET_PATH, "r")) {
        fclose(reset);
        gps_line_send(&line, gps_cmd_cold_start, sizeof(gps_cmd_cold_start));
        pendingConfig = true;
    }
    InitSys2GPS();
    gps_publish_state(GPS_STATE_NONE);

    if (!Quit_flag) {
        if (gps_poll_create(&line) < 0)
            fprintf(stderr, "Can't create epoll  \n");
        else
            stream(&line, &parser, buf, &pendingConfig);
    }

    parser.currentState->off();
    gps_poll_free(&line);
    gps_publish_state(GPS_STATE_NONE);
    DeinitSys2GPS();
    gps_line_close(&line);
    closeStaging();
    log_flush();
    return 0;
}
