// The configuration's published forms: the settings text and the PC
// viewer's file on the card, the one-integer files for the servers in
// "/tmp", and the savers.
#include "app/cfg_export.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <initializer_list>

#include "app/main.h"
#include "app/record/state.h"
#include "app/storage.h"
#include "app/system_conf.h"
#include "devices/dm355_gio_util.h"
#include "platform/platform.h"


namespace {

// The three paths of the settings files. The text file exists twice: the "/tmp" copy is written
// first, and SaveCfgData later copies it to the card.
#define SETTING_TEXT_SD "/mnt/mmc/setting/setting.dat"
#define SETTING_TEXT_TMP "/tmp/setting.dat"
#define SETUP_CFG_SD "/mnt/mmc/setting/setup.cfg"

// Pairs a printf format with a pointer to an int32_t member of SystemConfig. This lets
// FormatSettingText read every field through one loop with cfg->*field.
struct TextLine {
    const char* format;
    int32_t SystemConfig::*field;
};

// The table's order is the order of the lines in the settings text. Each line is "name : value"
// with the value in decimal, so a resolution of 2 gives "resolutionvalue : 2".
const std::array<TextLine, 24> kSettingText = {{
    {"resolutionvalue : %d\n", &SystemConfig::resolution},
    {"qualityvalue : %d\n", &SystemConfig::quality},
    {"framevalue : %d\n", &SystemConfig::frameRate},
    {"soundvalue : %d\n", &SystemConfig::sound},
    {"mutevalue : %d\n", &SystemConfig::mute},
    {"speakervalue : %d\n", &SystemConfig::speakerVolume},
    {"sensitivityvalue : %d\n", &SystemConfig::sensitivityPreset},
    {"sensitivityvalue1 : %d\n", &SystemConfig::sensitivityDrive},
    {"sensitivityvalue2 : %d\n", &SystemConfig::sensitivityPark},
    {"parkingvalue : %d\n", &SystemConfig::parking},
    {"motionvalue : %d\n", &SystemConfig::motion},
    {"evtoverwritevalue : %d\n", &SystemConfig::eventOverwrite},
    {"motoverwritevalue : %d\n", &SystemConfig::motionOverwrite},
    {"manuoverwritevalue : %d\n", &SystemConfig::manualOverwrite},
    {"partitionvalue : %d\n", &SystemConfig::partition},
    {"securityvalue : %d\n", &SystemConfig::security},
    {"speedValue : %d\n", &SystemConfig::speed},
    {"batteryvalue1 : %d\n", &SystemConfig::battery12},
    {"batteryvalue2 : %d\n", &SystemConfig::battery24},
    {"brightvalue : %d\n", &SystemConfig::brightness},
    {"sharpnessvalue : %d\n", &SystemConfig::sharpness},
    {"contrastvalue : %d\n", &SystemConfig::contrast},
    {"reversalvalue : %d\n", &SystemConfig::reversal},
    {"timeoffvalue : %d\n", &SystemConfig::timeOff},
}};

// Each export pairs a "/tmp" path with a function that reads its value from the environment when
// UpdateSystemCfgToServer runs, not when the table is built.
struct ServerExport {
    const char* path;
    int (*value)(const EnvData* env);
};

// "/tmp/state" reads recMode, so it holds the mode UpdateSystemCfgToServer has just stored.
// "/tmp/GMT" is always 21, and "/tmp/device" comes from device_type, apart from `e`.
const std::array<ServerExport, 20> kServerExports = {{
    {"/tmp/state", [](const EnvData* e) { return (int)e->recMode.load().mode; }},
    {"/tmp/frame", [](const EnvData* e) { return (int)e->cfg->frameRate; }},
    {"/tmp/qulity", [](const EnvData* e) { return (int)e->cfg->quality; }},
    {"/tmp/resolution", [](const EnvData* e) { return (int)e->cfg->resolution; }},
    {"/tmp/sensitivity", [](const EnvData* e) { return (int)e->cfg->sensitivityDrive; }},
    {"/tmp/sensitivity_drv", [](const EnvData* e) { return (int)e->cfg->sensitivityDrive; }},
    {"/tmp/sensitivity_park", [](const EnvData* e) { return (int)e->cfg->sensitivityPark; }},
    {"/tmp/sound", [](const EnvData* e) { return (int)e->cfg->sound; }},
    {"/tmp/memtype", [](const EnvData* e) { return (int)e->cfg->partition; }},
    {"/tmp/device", [](const EnvData*) { return (int)device_type; }},
    {"/tmp/GMT", [](const EnvData*) { return 21; }},
    {"/tmp/reversal", [](const EnvData* e) { return (int)e->cfg->reversal; }},
    {"/tmp/eventnum", [](const EnvData* e) { return (int)e->cfg->eventNum; }},
    {"/tmp/motionnum", [](const EnvData* e) { return (int)e->cfg->motionNum; }},
    {"/tmp/manualnum", [](const EnvData* e) { return (int)e->cfg->manualNum; }},
    {"/tmp/event_over", [](const EnvData* e) { return (int)e->cfg->eventOverwrite; }},
    {"/tmp/parking_over", [](const EnvData* e) { return (int)e->cfg->motionOverwrite; }},
    {"/tmp/force_over", [](const EnvData* e) { return (int)e->cfg->manualOverwrite; }},
    {"/tmp/hour", [](const EnvData* e) { return (int)e->cfg->hourFormat; }},
    {"/tmp/parking", [](const EnvData* e) { return (int)e->cfg->parking; }},
}};

// Stores the value little-endian, byte by byte, so the image is the same on any host. Negative
// values go out in two's complement, so -3 is written as FD FF FF FF.
void put32(uint8_t* image, int offset, int32_t value) {
    uint32_t v = (uint32_t)value;
    image[offset] = (uint8_t)v;
    image[offset + 1] = (uint8_t)(v >> 8);
    image[offset + 2] = (uint8_t)(v >> 16);
    image[offset + 3] = (uint8_t)(v >> 24);
}

// Text into a zero-filled field of `size` bytes, always zero-terminated.
void put_text(uint8_t* image, int offset, int size, const char* text) {
    // Bounding the length by size - 1 leaves room for the terminator. "Not Used" (8 bytes) in the
    // 9-byte field at 228 ends with its zero at 236, and longer text is cut.
    const size_t n = strnlen(text, (size_t)size - 1);
    memcpy(image + offset, text, n);
    image[offset + n] = 0;
}

// Position of `value` in `table`, 0 when it is not there.
template <size_t N> int index_of(const int (&table)[N], int value) {
    // A linear search. A value missing from the table yields 0, the same as a match on its first
    // entry: 236 in kBattery24 gives 2, and 230 gives 0.
    for (size_t i = 0; i < N; i++)
        if (table[i] == value)
            return (int)i;
    return 0;
}

// Picture steps 1..7 as the viewer's -3..+3.
int picture_step(int value) { return value >= 1 && value <= 7 ? value - 4 : 0; }

// Settings 1, 2 and 3 become 1, 3 and 5. Anything else, 0 included, becomes 0, so kSteps[0] is
// never read.
int motion_step(int value) {
    static const int kSteps[] = {0, 1, 3, 5};
    return value >= 1 && value <= 3 ? kSteps[value] : 0;
}

// Only settings 1 to 8 index gTimeoutOfParking_tbs. Any other setting gives 0 without touching the
// table.
int time_off_hours(int value) {
    return value >= 1 && value <= 8 ? gTimeoutOfParking_tbs[static_cast<size_t>(value)] : 0;
}

// The settings text of `cfg`; its length.
int setting_text(const SystemConfig* cfg, char (&text)[1024]) {
    // FormatSettingText returns the length it needs, which can exceed the buffer. In that case
    // snprintf has kept 1023 characters and the terminator, and the clamp returns the length of
    // what was actually written.
    int len = FormatSettingText(cfg, text, sizeof text);
    return len < (int)sizeof text ? len : (int)sizeof text - 1;
}

int write_text_file(const char* path, const SystemConfig* cfg) {
    char text[1024];
    int len = setting_text(cfg, text);
    // "w" truncates an existing file first, so this text is rewritten in place, not replaced
    // whole.
    FILE* f = fopen(RootPath(path), "w");
    if (f == nullptr)
        return -1;
    fwrite(text, 1, (size_t)len, f);
    fflush(f);
    fclose(f);
    return 0;
}

// A file of the card, replaced whole (see WriteFileAtomic).
int write_card_file(const char* path, const void* data, size_t len) {
    return WriteFileAtomic(RootPath(path), data, len);
}

// The value goes out as four raw little-endian bytes, not as text: a mode of 2 becomes 02 00 00
// 00. A file that cannot be opened is skipped silently.
void write_int_file(const char* path, int32_t value) {
    FILE* f = fopen(RootPath(path), "wb");
    if (f == nullptr)
        return;
    uint8_t bytes[4];
    put32(bytes, 0, value);
    fwrite(bytes, 1, sizeof bytes, f);
    fclose(f);
}

} // namespace

int FormatSettingText(const SystemConfig* cfg, char* buf, size_t size) {
    size_t len = 0;
    for (const TextLine& line : kSettingText) {
        // Once len reaches size, snprintf gets a null buffer and size 0. It then writes nothing
        // and only returns the length each line needs, so the total still counts the whole text.
        int w = snprintf(len < size ? buf + len : nullptr, len < size ? size - len : 0, line.format,
                         cfg->*line.field);
        len += (size_t)w;
    }
    return (int)len;
}

void BuildSetupCfg(const SystemConfig* cfg, int securityLed, uint8_t image[SETUP_CFG_SIZE]) {
    static const int kBattery12[] = {116, 117, 118, 119, 120, 121, 122, 123};
    static const int kBattery24[] = {232, 234, 236, 238, 240, 242, 244, 246};
    // Zeroing first leaves every byte that no put32 or put_text writes at zero, such as bytes 88
    // to 99 and 220 to 227.
    memset(image, 0, SETUP_CFG_SIZE);
    char version[16];
    snprintf(version, sizeof version, "Ver. %s", SYSTEM_VERSION_TEXT);
    put32(image, 0, SETUP_CFG_SIZE);
    put32(image, 4, 0x10000);
    put_text(image, 8, 16, "QV730");
    put_text(image, 24, 16, "Not Used");
    // The field holds 11 characters and the zero, so a longer version text is cut.
    put_text(image, 40, 12, version);
    put32(image, 52, cfg->resolution);
    put32(image, 56, cfg->frameRate);
    put32(image, 60, cfg->quality);
    put32(image, 64, picture_step(cfg->brightness));
    put32(image, 68, picture_step(cfg->contrast));
    put32(image, 72, picture_step(cfg->frameRate));
    put32(image, 76, 1);
    put32(image, 80, 3);
    put32(image, 84, 3);
    put32(image, 100, cfg->sound);
    put32(image, 104, 3);
    // The image stores the sound state inverted: mute 0 gives 1, and mute 1 gives 0.
    put32(image, 108, 1 - cfg->mute);
    // A volume of 0 is written as 4; every other volume passes through unchanged.
    put32(image, 112, cfg->speakerVolume == 0 ? 4 : cfg->speakerVolume);
    put32(image, 116, 1);
    put32(image, 120, cfg->sensitivityDrive);
    put32(image, 124, 1);
    put32(image, 128, 4);
    put32(image, 132, cfg->eventOverwrite);
    put32(image, 136, cfg->motionOverwrite);
    put32(image, 140, 1);
    put32(image, 144, cfg->manualOverwrite);
    put32(image, 148, 1);
    for (int off : {152, 156, 160})
        put32(image, off, 3);
    for (int off : {164, 168, 172})
        put32(image, off, 1);
    put32(image, 176, cfg->sensitivityPark);
    put32(image, 180, 1);
    // Parking 1 gives 0, and any other value gives 1.
    put32(image, 184, cfg->parking == 1 ? 0 : 1);
    put32(image, 188, 4095);
    put32(image, 192, 4095);
    put32(image, 196, motion_step(cfg->motion));
    put32(image, 200, time_off_hours(cfg->timeOff));
    put32(image, 204, index_of(kBattery12, cfg->battery12));
    put32(image, 208, index_of(kBattery24, cfg->battery24));
    put32(image, 212, cfg->partition);
    // With securityLed 0 this field is 0 whatever the security setting is.
    put32(image, 216, securityLed ? cfg->security : 0);
    put_text(image, 228, 9, "Not Used");
}

// The card's two files are derived from the settings in use. Each is
// rewritten after an import, and whenever it does not hold what the
// settings give: missing, empty or torn by a power cut, or left from
// settings that are no longer in use.
int WriteSystemCfgToSd(EnvData* env, int n) {
    // A null environment or configuration is the only -1 before writing. Without a card the call
    // does nothing and reports 0.
    if (env == nullptr || env->cfg == nullptr)
        return -1;
    if (!g_have_sdcard)
        return 0;
    // The card's directories are created before the text is written, so "/mnt/mmc/setting" exists
    // for write_card_file.
    for (const char* dir : {"/mnt/mmc/rec", "/mnt/mmc/motion", "/mnt/mmc/event", "/mnt/mmc/manual",
                            "/mnt/mmc/update", "/mnt/mmc/setting"})
        if (!root_exists(dir))
            MakeDirFlushed(RootPath(dir), 0755);
    char text[1024];
    int len = setting_text(env->cfg, text);
    // n > 0 forces the write. Otherwise a file already holding exactly these len bytes is left
    // untouched, which avoids a card write on every call.
    if (n <= 0 && FileHolds(RootPath(SETTING_TEXT_SD), text, (size_t)len))
        return 0;
    // Returns WriteFileAtomic's result, so a failed write reaches the caller. setup.cfg is handled
    // separately, by WriteSystemCfgToSdCfg.
    return write_card_file(SETTING_TEXT_SD, text, (size_t)len);
}

int MainQM7ConfigToDataStructure(EnvData* env) {
    uint8_t image[SETUP_CFG_SIZE];
    BuildSetupCfg(env->cfg, env->securityLed, image);
    // The write's result is dropped, so the function reports 0 whatever happens.
    write_card_file(SETUP_CFG_SD, image, sizeof image);
    return 0;
}

int WriteSystemCfgToSdCfg(EnvData* env, int n) {
    if (env == nullptr || env->cfg == nullptr)
        return -1;
    if (!g_have_sdcard)
        return 0;
    uint8_t image[SETUP_CFG_SIZE];
    BuildSetupCfg(env->cfg, env->securityLed, image);
    // The image built here serves only this comparison. MainQM7ConfigToDataStructure builds the
    // same image again from the same cfg and securityLed before writing.
    if (n <= 0 && FileHolds(RootPath(SETUP_CFG_SD), image, sizeof image))
        return 0;
    return MainQM7ConfigToDataStructure(env);
}

int UpdateSystemCfgToServer(EnvData* env) {
    // A settled read of the ACC line; a reading of 1 is taken as ignition off.
    const int acc = dm355_gio_read_settled(GIO_ACC);
    uint8_t mode = REC_MODE_DRIVING;
    g_rec.BOOT_MODE = 3;
    // Parking is chosen only when auto parking is enabled and the ignition is off. Every other
    // case stays driving, with BOOT_MODE 3.
    if (env->cfg->autoParking != 0 && acc == 1) { // ignition off
        mode = REC_MODE_PARKING;
        g_rec.BOOT_MODE = 2;
    }
    // The mode is stored before the exports are written, so that "/tmp/state" carries this call's
    // choice.
    env->recMode.update([&](RecModeRecord& r) { r.mode = mode; });
    for (const ServerExport& e : kServerExports)
        write_int_file(e.path, e.value(env));
    // "/tmp/gps_reset" is written only while g_GpsReset is set, and this function never clears the
    // flag.
    if (g_GpsReset)
        write_int_file("/tmp/gps_reset", 1);
    return 0;
}

int SaveCfgDataToTMP(SystemConfig* cfg, const RecModeRecord* recMode) {
    if (root_exists(SETTING_TEXT_TMP)) {
        unlink(RootPath(SETTING_TEXT_TMP));
        // When the old copy is still there after the unlink, nothing is written and 0 is returned.
        if (root_exists(SETTING_TEXT_TMP))
            return 0;
    }
    return write_text_file(SETTING_TEXT_TMP, cfg);
}

// The NAND copy first, then the card's text from the copy in "/tmp",
// replaced whole so that a power cut never leaves it empty or torn.
int SaveCfgData(SystemConfig* cfg, const RecModeRecord* recMode) {
    WriteSystemCfgFile(SYSTEM_CFG_FILE, cfg);
    // Without "/tmp/setting.dat" only the NAND copy is written, and the card keeps its text.
    FILE* f = fopen(RootPath(SETTING_TEXT_TMP), "rb");
    if (f == nullptr)
        return 0;
    char text[1024];
    // Up to 1024 bytes are read, which is enough for setting_text's at most 1023. A short read
    // copies only what was read.
    size_t len = fread(text, 1, sizeof text, f);
    fclose(f);
    write_card_file(SETTING_TEXT_SD, text, len);
    return 0;
}

int systemcfgsavetmp(EnvData* env) {
    const RecModeRecord recMode = env->recMode.load();
    SaveCfgDataToTMP(env->cfg, &recMode);
    return 1;
}

int systemcfgsave(EnvData* env) {
    const RecModeRecord recMode = env->recMode.load();
    SaveCfgData(env->cfg, &recMode);
    return 1;
}
