// The status thread of record mode: card watch, server polling, event and
// GPS prompts, setting announcements, card repair, the GPS clock call and
// the status overlay. See enc_ui.h.
#include "app/record/enc_ui.h"

#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <time.h>

#include <atomic>

#include "app/cfg_export.h"
#include "app/main.h"
#include "app/record/enc.h"
#include "app/record/enc_clock.h"
#include "app/record/enc_io.h"
#include "app/record/enc_shutdown.h"
#include "app/record/state.h"
#include "app/storage.h"
#include "app/system_conf.h"
#include "devices/dm355_gio_util.h"
#include "devices/interface.h"
#include "gfx/Text.h"
#include "msg/sem_util.h"
#include "msg/sys_msg_drv.h"
#include "platform/platform.h"

namespace {

// Each pass of uithread starts when this channel is woken or when its wait of kPeriodMs runs out,
// whichever comes first.
WakeChannel s_uiRun = WAKE_CHANNEL_INITIALIZER; // s_uiRunCond / s_uiConMutex
// Ten passes of 50 ms make the half second that UiThreadState::H counts. A wake on s_uiRun
// shortens a pass, so H then advances faster.
constexpr int kPeriodMs = 50;

// Voice prompts of this thread.
enum {
    PROMPT_EVENT3 = 4,          // LED event 3 begins
    PROMPT_SPEAKER_OFF = 7,
    PROMPT_SPEAKER_ON = 8,
    PROMPT_EVENT_BEGINS = 13,   // event recording begins
    PROMPT_EVENT_ENDED = 14,
    PROMPT_CARD_CHANGED = 17,   // restarting
    PROMPT_SECURITY = 19,       // security light toggled
    PROMPT_MIC_ON = 24,
    PROMPT_MIC_OFF = 25,
    PROMPT_REC_ERROR = 26,
    PROMPT_GPS_LOST = 37,
    PROMPT_GPS_FOUND = 38,
    PROMPT_CARD_REMOVED = 39,
    PROMPT_NO_CARD = 40,
    PROMPT_REPAIR = 41,
};

// Values of the server record's LED event that UiEventPrompt compares. kGpsFix is the gps_state
// that allows the GPS clock call.
constexpr int kEventRecording = 2; // LED events of the server's record
constexpr int kEvent3 = 3;
constexpr int kEvent4 = 4;
constexpr int kGpsFix = 2;

// ---- the items' texts ------------------------------------------------------------

void text_date(const UiValues& v, char* out, size_t n) { snprintf(out, n, "%04d-%02d-%02d", v.year, v.month, v.day); }

// A second of -1 leaves the seconds out, so the overlay shows "hh:mm" with AM/PM only when
// hourFormat is set.
void text_time(const UiValues& v, char* out, size_t n) { UiTimeText(v.hour, v.minute, -1, v.hourFormat, out, n); }

// "X:+007 " or "X: - 007 " (the blank after it only where `blank`).
void text_axis(char letter, int value, bool blank, char* out, size_t n) {
    // A negative value is written as " - " and its magnitude, so 7 gives "X:+007 " and -7 gives
    // "X: - 007 ". Z has no trailing blank.
    if (value >= 0)
        snprintf(out, n, "%c:+%03d%s", letter, value, blank ? " " : "");
    else
        snprintf(out, n, "%c: - %03d%s", letter, -value, blank ? " " : "");
}
void text_x(const UiValues& v, char* out, size_t n) { text_axis('X', v.x, true, out, n); }
void text_y(const UiValues& v, char* out, size_t n) { text_axis('Y', v.y, true, out, n); }
void text_z(const UiValues& v, char* out, size_t n) { text_axis('Z', v.z, false, out, n); }

void text_resolution(const UiValues& v, char* out, size_t n) {
    // Resolution 1 shows 480P and 2 shows 720P. Any other value, including the 0 left when there
    // is no configuration, shows 1080P.
    snprintf(out, n, "%s", v.resolution == 1 ? " 480P " : v.resolution == 2 ? " 720P " : " 1080P ");
}

void text_frame_rate(const UiValues& v, char* out, size_t n) {
    // Parking mode always shows 24 fps whatever frameRate holds. Otherwise 1 shows 15 fps, 2 shows
    // 24 fps and anything else shows 30 fps.
    const char* t = v.mode == REC_MODE_PARKING ? "/ 24 fps"
                    : v.frameRate == 1         ? "/ 15 fps"
                    : v.frameRate == 2         ? "/ 24 fps"
                                               : "/ 30 fps";
    snprintf(out, n, "%s", t);
}

void text_mic(const UiValues& v, char* out, size_t n) { snprintf(out, n, "%s", v.sound == 1 ? " / MIC ON  " : " / MIC OFF "); }

// For example, volts 12 and tenths 6 give "/12.6V ".
void text_voltage(const UiValues& v, char* out, size_t n) { snprintf(out, n, "/%02d.%dV ", v.volts, v.tenths); }

void text_version(const UiValues& v, char* out, size_t n) { snprintf(out, n, "%s", v.version != nullptr ? v.version : ""); }

// What the change-drawn items watch, packed into one non-negative number.
long long pair(int hi, int lo) {
    // hi is cut to 8 bits and placed at bit 32, and lo fills the low 32 bits unsigned, so the
    // result is never negative and never equals UI_UNSEEN. For example, pair(2, 3) is 0x200000003,
    // and changing either part changes the result.
    return static_cast<long long>(static_cast<uint8_t>(hi)) << 32 | static_cast<uint32_t>(lo);
}
long long watch_date(const UiValues& v) {
    // The value is year × 10000 + month × 100 + day, built from unsigned casts so it stays
    // non-negative and a new day always differs from the last one seen.
    return (static_cast<long long>(static_cast<uint32_t>(v.year)) * 100 + static_cast<uint8_t>(v.month)) * 100 +
           static_cast<uint8_t>(v.day);
}
long long watch_resolution(const UiValues& v) { return pair(v.mode, v.resolution); }
long long watch_frame_rate(const UiValues& v) { return pair(v.mode, v.frameRate); }
// The cast to unsigned keeps the watched value apart from UI_UNSEEN (-1).
long long watch_mic(const UiValues& v) { return static_cast<uint32_t>(v.sound); }

} // namespace

// The overlay: date, time and the three accelerations on every pass, the
// status line on passes where H is not a multiple of 4.
const std::array<UiItem, UI_ITEM_COUNT> gUiItems = {{
    {"date", 40, 55, nullptr, 0, UI_ON_CHANGE_OR_REFLASH, text_date, watch_date},
    {"time", 170, 55, "00:00", 0, UI_EVERY_PASS, text_time, nullptr},
    {"x", 40, 85, "X:+000", 0, UI_EVERY_PASS, text_x, nullptr},
    {"y", 125, 85, "Y:+000", 0, UI_EVERY_PASS, text_y, nullptr},
    {"z", 210, 85, "Z:+000", 0, UI_EVERY_PASS, text_z, nullptr},
    {"resolution", 340, 440, " 0000P ", 1, UI_ON_CHANGE, text_resolution, watch_resolution},
    {"frame rate", 415, 440, "/ 30 fps", 1, UI_ON_CHANGE_OR_REFLASH, text_frame_rate, watch_frame_rate},
    {"microphone", 490, 440, " / MIC OFF ", 1, UI_ON_CHANGE_OR_REFLASH, text_mic, watch_mic},
    {"voltage", 605, 440, "/00.0V ", 1, UI_EVERY_PASS, text_voltage, nullptr},
    {"version", 600, 55, nullptr, 1, UI_EVERY_PASS, text_version, nullptr},
}};

void UiTimeText(int hour, int minute, int second, int hourFormat, char* out, size_t n) {
    char secs[8] = "";
    // ":%02d" of second % 100 needs at most 4 bytes, which fits secs. With hourFormat set, 13:05
    // gives "01:05PM".
    if (second >= 0)
        snprintf(secs, sizeof secs, ":%02d", second % 100);
    if (hourFormat == 0)
        snprintf(out, n, "%02d:%02d%s", hour, minute, secs);
    else if (hour >= 13)
        snprintf(out, n, "%02d:%02d%sPM", hour - 12, minute, secs);
    else // 0 to 12 as they are: 12:30 reads 12:30AM, 00:05 reads 00:05AM
        snprintf(out, n, "%02d:%02d%sAM", hour, minute, secs);
}

// ---- drawing -----------------------------------------------------------------------------

int uiDrawText(Buffer_Handle osd, Font_Handle font, int size, const char* text, int x, int y) {
    // A null buffer or text returns -1 before the text library is called.
    if (osd == nullptr || text == nullptr)
        return -1;
    // Any negative result from the library becomes -1, and every other result becomes 0.
    return Text_showFillBg(font, text, size, x, y, osd, 0) < 0 ? -1 : 0;
}

int uiDrawRemove(Buffer_Handle osd, Font_Handle font, int size, const char* text, int x, int y) {
    if (osd == nullptr || text == nullptr)
        return -1;
    return Text_hide(font, text, size, x, y, osd, 0) < 0 ? -1 : 0;
}

UiDrawPlan UiDrawPass(UiDrawState& st, const UiValues& v, unsigned H, int reflash) {
    UiDrawPlan plan;
    // For example, H = 4 or 8 skips the status line, while H = 5, 6 or 7 draws it.
    const bool statusLine = H % 4 != 0;
    // uiDrawReflash is cleared only after a status-line pass, so the status line's reflash items
    // (frame rate, microphone) always get one reflash draw. The date also redraws on every pass
    // until then.
    plan.clearReflash = statusLine ? 1 : 0;
    for (size_t i = 0; i < gUiItems.size(); ++i) {
        const UiItem& item = gUiItems[i];
        // A skipped item keeps its old seen value, so a change made during skipped passes still
        // counts as a change on the next status-line pass.
        if (item.statusLine && !statusLine)
            continue;
        bool draw = item.redraw == UI_EVERY_PASS;
        if (item.redraw != UI_EVERY_PASS) {
            const long long w = item.watch(v);
            // seen is updated whether or not the item is drawn. On the first pass seen is
            // UI_UNSEEN and every watch value is non-negative, so each change-drawn item is drawn
            // once at its first chance.
            draw = w != st.seen[i] || (item.redraw == UI_ON_CHANGE_OR_REFLASH && reflash != 0);
            st.seen[i] = w;
        }
        if (!draw)
            continue;
        // Each item adds at most one op, so count never goes past UI_ITEM_COUNT.
        UiDrawOp& op = plan.ops[plan.count++];
        op.id = static_cast<UiItemId>(i);
        // The text is written with a size limit of UI_TEXT_MAX, so a longer text is cut short.
        item.text(v, op.text, sizeof op.text);
    }
    return plan;
}

void UiDrawApply(const UiDrawPlan& plan, Buffer_Handle osd, Font_Handle font) {
    for (size_t i = 0; i < plan.count; ++i) {
        const UiDrawOp& op = plan.ops[i];
        const UiItem& item = gUiItems[static_cast<size_t>(op.id)];
        // The erase template clears the glyph boxes of the widest text first. Items with no
        // template (date, version) rely only on the background fill of uiDrawText.
        if (item.erase != nullptr)
            uiDrawRemove(osd, font, UI_TEXT_SIZE, item.erase, item.x, item.y);
        uiDrawText(osd, font, UI_TEXT_SIZE, op.text, item.x, item.y);
    }
}

// With no configuration, resolution, frameRate, sound and hourFormat stay 0: the overlay shows
// 1080P, 30 fps (unless parking), MIC OFF and 24-hour time.
UiValues UiReadValues(EnvData* env) {
    UiValues v{};
    struct timeval now;
    plat_gettimeofday(&now);
    const time_t secs = now.tv_sec;
    struct tm tm{};
    localtime_r(&secs, &tm);
    v.year = tm.tm_year + 1900;
    v.month = tm.tm_mon + 1;
    v.day = tm.tm_mday;
    v.hour = tm.tm_hour;
    v.minute = tm.tm_min;
    v.second = tm.tm_sec;
    const AxisRecord a = env->axis.load();
    v.x = a.x;
    v.y = a.y;
    v.z = a.z;
    v.mode = env->recMode.load().mode;
    if (env->cfg != nullptr) {
        v.resolution = env->cfg->resolution;
        v.frameRate = env->cfg->frameRate;
        v.sound = env->cfg->sound;
        v.hourFormat = env->cfg->hourFormat;
    }
    const SupplyRecord s = env->battery.load();
    v.volts = s.volts;
    v.tenths = s.tenths;
    v.version = System_Ver;
    return v;
}

// ---- the card watch ------------------------------------------------------------------------

UiCardStep UiCardPass(UiCardState& st, int cardOut, int firstTime, int dcOff, int keyPowerDown) {
    // The default result is UI_CARD_IN with no watchdog kick and no prompt.
    UiCardStep step{UI_CARD_IN, 0, 0};
    if (!cardOut) {
        // A pass with the card in resets the removal count, so the next removal starts from zero.
        st.R = 0;
        // wasNoCard is set on every card-out pass, so exactly the first card-in pass after one
        // gives UI_CARD_BACK.
        if (st.wasNoCard) {
            st.wasNoCard = 0;
            step.action = UI_CARD_BACK;
        }
        return step;
    }
    st.wasNoCard = 1;
    // Only the first card-out pass (R == 0) while firstTime is 1 takes the pulled path. Later
    // passes, or any pass once firstTime is 0, count as missing.
    if (st.R == 0 && firstTime == 1) {
        step.action = UI_CARD_PULLED;
        return step;
    }
    step.action = UI_CARD_MISSING;
    // The watchdog kick and the no-card prompt come on passes with R = 0, 25, 50 and so on, about
    // every 1.25 s at 50 ms. The prompt is left out once a DC-off or key power-down has started.
    if (st.R % 25 == 0) {
        step.watchdog = 1;
        if (!dcOff && !keyPowerDown)
            step.prompt = PROMPT_NO_CARD;
    }
    st.R++;
    return step;
}

// The thread returns from here only after the last 10 s sleep, so the pass that called it does
// nothing more until then.
void UiCardRestart(EnvData* env) {
    const RecordIo& io = recIo();
    io.prompt(env, PROMPT_CARD_CHANGED);
    io.sleep_ms(5000);
    uiIo().powerReset();
    io.sleep_ms(1000);
    io.shell("reboot");
    io.sleep_ms(10000);
}

void UiCardPulled(EnvData* env, UiCardState& st) {
    const RecordIo& io = recIo();
    // The recorder would write on to a card that is gone.
    RecSignalNamed(REC_RECORDER_NAME, SIGKILL);
    for (int i = 0; i < 3; ++i)
        RecSignalNamed("INIT", SIGKILL);
    // With firstTime at 0, later card-out passes take the UI_CARD_MISSING path instead of coming
    // back here.
    g_rec.firstTime = 0;
    io.sleep_ms(10000);
    do {
        // R is 0 on entry because UiCardPass chose this path only at R == 0. Prompt 39 therefore
        // plays on the first loop and then every 100 loops of 100 ms, that is every 10 s.
        if (st.R % 100 == 0)
            io.prompt(env, PROMPT_CARD_REMOVED);
        st.R++;
        io.sleep_ms(100);
    } while (uiIo().cardOut() && !g_rec.s_DcOff && !g_rec.s_KeyPowerDown);
    // The restart runs even when the loop ended because a power-down started.
    st.R = 0;
    UiCardRestart(env);
}

// ---- event and GPS prompts ----------------------------------------------------------------------

int UiEventPrompt(int preEvent, int ledEvent, int recState, int powerSWBlock, int* playflag) {
    const bool errors = (recState & REC_STATE_ERRORS) != 0;
    // A new LED event coming from none, or from event 4, with the power switch not blocked. For
    // example, pre 0 and led 3 with no error bits give 4, and led 2 gives 13 and sets the flag.
    // Any other event, or set error bits, gives 0.
    if (ledEvent != 0 && (preEvent == 0 || preEvent == kEvent4) && powerSWBlock == 0) {
        if (ledEvent == kEvent3 && !errors)
            return PROMPT_EVENT3;
        if (ledEvent == kEventRecording && !errors) {
            *playflag = 1;
            return PROMPT_EVENT_BEGINS;
        }
        return 0;
    }
    // The end prompt needs the flag that a begin prompt set, so a begin that was silenced by error
    // bits has no end prompt.
    if (ledEvent == 0 && preEvent == kEventRecording && powerSWBlock == 0 && *playflag != 0) {
        *playflag = 0;
        return PROMPT_EVENT_ENDED;
    }
    return 0;
}

UiGpsStep UiGpsChange(UiEventState& st, int gpsState, int blocked, int noGPSSound) {
    UiGpsStep step{UI_GPS_SAME, 0};
    // Only a change is acted on. A move between two non-zero states, such as 1 to 2, only updates
    // preGps.
    if (gpsState == st.preGps)
        return step;
    // gpsFirstTime holds the found state, so "found" is announced once until the lost path in
    // event_prompts resets it.
    if (gpsState > 0 && st.gpsFirstTime == 0) {
        step.action = UI_GPS_FOUND;
        step.prompt38 = !blocked && !noGPSSound;
        st.gpsFirstTime = 1;
    } else if (gpsState == 0 && st.gpsFirstTime == 1) {
        step.action = UI_GPS_LOST_CHECK;
    }
    st.preGps = gpsState;
    return step;
}

namespace {

// Step 3.1: the server's GPS state (every 20 passes), fix and the
// recording-mode record, under hMSQ_Sem.
void poll_server(EnvData* env, const UiThreadState& st) {
    // If the semaphore cannot be taken, the whole poll is skipped this pass and the g_rec fields
    // keep their old values.
    if (SemWait(hMSQ_Sem) != 0)
        return;
    const UiIo& ui = uiIo();
    // The GPS state is read every 20 passes, about once a second. The fix is read only when that
    // state is non-zero.
    if (st.P % 20 == 0) {
        int state = 0;
        if (ui.gpsState(&state) >= 0) {
            g_rec.gps_state = state;
            GpsData fix{};
            if (state != 0 && ui.gpsFix(&fix) >= 0)
                env->gpsFix.store(fix);
        }
    }
    RecModeRecord rec{};
    // The mode record is read on every pass and copied into the g_rec fields that event_prompts
    // reads.
    if (ui.recMode(&rec) >= 0) {
        env->recMode.store(rec);
        g_rec.current_event = rec.recEvent;
        g_rec.current_led_event = rec.ledEvent;
        g_rec.current_recState = rec.recState;
    }
    SemRelease(hMSQ_Sem);
}

// The announcements of settings the keys changed.
void announce_settings(EnvData* env) {
    // If none of the three flags is set, the function returns without prompting or saving.
    if (!g_rec.sUpdateVoiceRec && !g_rec.sUpdateAudiovolum && !g_rec.f_playsecled)
        return;
    const RecordIo& io = recIo();
    SystemConfig* cfg = env->cfg;
    // exchange(0) reads and clears the flag in one step, so a flag a key sets after this point is
    // announced on the next pass.
    if (g_rec.sUpdateVoiceRec.exchange(0))
        io.prompt(env, cfg != nullptr && cfg->sound != 0 ? PROMPT_MIC_ON : PROMPT_MIC_OFF);
    if (g_rec.sUpdateAudiovolum.exchange(0)) {
        if (cfg != nullptr && cfg->mute != 0) {
            cfg->mute = 0; // so that "speaker off" is heard
            io.prompt(env, PROMPT_SPEAKER_OFF);
            io.sleep_ms(2000);
            // mute is set back after the prompt has had 2 s to play.
            cfg->mute = 1;
        } else {
            io.prompt(env, PROMPT_SPEAKER_ON);
        }
    }
    if (g_rec.f_playsecled.exchange(0))
        io.prompt(env, PROMPT_SECURITY);
    // g_post_proc > 0 marks the settings as pending, which RecSaveSettings saves.
    g_rec.g_post_proc++;
    uiIo().saveTmp(env);
}

// Step 3.2: prompts, while prompts are on and the supply is present.
void event_prompts(EnvData* env, UiThreadState& st) {
    const RecordIo& io = recIo();
    // Nothing here runs while prompts are off, not even the preEvent update, so a change made in
    // silence is judged later against the last event that was heard.
    if (g_rec.f_noSound || !io.supplyOn())
        return;
    const int event = g_rec.current_led_event;
    int play = g_rec.playflag;
    const int n = UiEventPrompt(st.events.preEvent, event, g_rec.current_recState, g_rec.g_PowerSWBlock, &play);
    if (n != 0)
        io.prompt(env, n);
    g_rec.playflag = play;
    st.events.preEvent = event;
    // current_recState is cleared after the prompt, but poll_server reloads it from the server on
    // every pass that reads the record.
    if ((g_rec.current_recState & REC_STATE_ERRORS) != 0 && !g_rec.g_PowerSWBlock) {
        io.prompt(env, PROMPT_REC_ERROR);
        g_rec.current_recState = 0;
    }
    const int blocked = g_rec.g_PowerSWBlock || g_rec.s_NoSDCard;
    const UiGpsStep gps = UiGpsChange(st.events, g_rec.gps_state, blocked, g_rec.f_noGPSSound);
    if (gps.action == UI_GPS_FOUND) {
        if (gps.prompt38)
            io.prompt(env, PROMPT_GPS_FOUND);
        // Clearing f_noGPSSound lets a later fix be announced.
        if (!blocked)
            g_rec.f_noGPSSound = 0;
    } else if (gps.action == UI_GPS_LOST_CHECK) {
        // After 1 s, the lost prompt plays only with the supply on, more than 4 V and the card in.
        // Only then is gpsFirstTime reset, so the next fix is announced again.
        io.sleep_ms(1000);
        if (io.supplyOn() && env->battery.load().volts > 4 && !uiIo().cardOut()) {
            io.prompt(env, PROMPT_GPS_LOST);
            st.events.gpsFirstTime = 0;
        }
    }
    announce_settings(env);
}

// Step 5: the overlay, under huiDraw_Sem.
void draw_overlay(EnvData* env, UiThreadState& st) {
    if (SemWait(huiDraw_Sem) != 0)
        return;
    // While paused or in menu mode, UiDrawPass is not called, so the seen values and uiDrawReflash
    // stay as they are.
    if (!g_rec.uiDrawPause && !g_rec.is_menumode) {
        const UiDrawPlan plan = UiDrawPass(st.draw, UiReadValues(env), st.H, g_rec.uiDrawReflash);
        uiIo().draw(env, plan);
        if (plan.clearReflash)
            g_rec.uiDrawReflash = 0;
    }
    SemRelease(huiDraw_Sem);
}

} // namespace

void UiStatusPass(EnvData* env, UiThreadState& st) {
    const RecordIo& io = recIo();
    const UiIo& ui = uiIo();
    st.P++;
    // For example, P = 10 makes H 1 and P = 20 makes H 2.
    if (st.P % 10 == 0)
        st.H++;

    const UiCardStep card = UiCardPass(st.card, ui.cardOut(), g_rec.firstTime, g_rec.s_DcOff, g_rec.s_KeyPowerDown);
    switch (card.action) {
    case UI_CARD_IN:
        g_rec.s_NoSDCard = 0;
        break;
    case UI_CARD_BACK:
        g_rec.s_NoSDCard = 0;
        g_rec.f_noSound = 1;
        // A card back after a missing one always restarts the machine.
        UiCardRestart(env);
        break;
    case UI_CARD_PULLED:
        g_rec.s_NoSDCard = 1;
        g_rec.f_noSound = 1;
        UiCardPulled(env, st.card);
        break;
    case UI_CARD_MISSING:
        g_rec.s_NoSDCard = 1;
        g_rec.f_noSound = 1;
        if (card.watchdog)
            io.micom(env, MC_WATCHDOG, 0);
        if (card.prompt != 0)
            io.prompt(env, card.prompt);
        break;
    }

    // While MsgPause is set, the polling, prompts and clock call are all skipped.
    if (!g_rec.MsgPause) {
        poll_server(env, st);
        event_prompts(env, st);
        // The clock is corrected only with gps_state 2, on even half seconds, and while the server
        // reports no current event.
        if (g_rec.gps_state == kGpsFix && st.H % 2 == 0 && g_rec.current_event == 0)
            ui.gpsClock(env);
    }

    if (g_sdrepair_mode == 1) {
        io.prompt(env, PROMPT_REPAIR);
        io.sleep_ms(2000);
        ui.repair(env);
        // The mode is cleared only after the repair returns, and the prompt plays first.
        g_sdrepair_mode = 0;
    }

    draw_overlay(env, st);
}

int uithread(EnvData* env) {
    clearOSD();
    Buffer_Handle osd = nullptr;
    // Without a display or buffer, the thread sets uiTreadExit and returns at once.
    if (env->hDisplay == nullptr || Display_get(env->hDisplay, &osd) < 0 || Display_put(env->hDisplay, osd) < 0) {
        g_rec.uiTreadExit = 1;
        return 0;
    }
    env->hOsdBuf = osd; // the buffer being shown: the overlay is drawn in place
    g_rec.uiDrawPause = 0;
    Pause_test(hPauseProcess);
    UiThreadState st;
    // The loop ends when another thread sets uiTreadExit. A set made during a pass takes effect
    // after that pass.
    while (!g_rec.uiTreadExit) {
        WakeChannel_wait(&s_uiRun, kPeriodMs);
        UiStatusPass(env, st);
    }
    return 0;
}

// ---- the real machine ---------------------------------------------------------------------------

namespace {

int real_gps_state(int* state) {
    int32_t v = 0;
    // The driver fills an int32_t, which is then copied into the caller's int. The driver's return
    // value is passed back unchanged.
    const int r = SysDrvGetGPSState(&v, sizeof v);
    *state = v;
    return r;
}
int real_gps_fix(GpsData* fix) { return SysDrvGetGPSFixData(fix, sizeof *fix); }
int real_rec_mode(RecModeRecord* rec) { return SysDrvGetRecMode(rec, sizeof *rec); }
void real_draw(EnvData* env, const UiDrawPlan& plan) { UiDrawApply(plan, env->hOsdBuf, env->hFont); }

// The pointer starts at the real table.
std::atomic<const UiIo*> s_uiIo{&UiIo_real};

} // namespace

const UiIo UiIo_real = {
    check_sd_gio_disconnected, PowerOfReset, real_gps_state, real_gps_fix, real_rec_mode,
    systemcfgsavetmp,          RepairSDCard, gpsupdate_localtime, real_draw,
};

// The pointer is loaded on each call, so one pass may use two tables if UiIo_set runs in between.
const UiIo& uiIo(void) { return *s_uiIo.load(); }

// A null io installs UiIo_real again.
const UiIo* UiIo_set(const UiIo* io) { return s_uiIo.exchange(io != nullptr ? io : &UiIo_real); }
