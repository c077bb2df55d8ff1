// The status thread of record mode, pass by pass: the overlay's texts and
// when each item is drawn, the card watch with its reminders and restarts,
// the event, GPS and setting prompts, the card repair and the clock call.
// No threads, no clocks: a fake machine (fake_io.h and a fake of uiIo())
// logs every step with its fake time.
#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <string>
#include <vector>

#include "app/main.h"
#include "app/record/enc.h"
#include "app/record/enc_ui.h"
#include "app/record/state.h"
#include "app/system_conf.h"
#include "tests/record/fake_io.h"

namespace {

using Texts = std::vector<std::string>;

// Renders one item through its own formatter in gUiItems into a UI_TEXT_MAX buffer. The draw tests
// use it to check that each planned op carries the same text the item would format from the
// current values.
std::string text_of(UiItemId id, const UiValues& v) {
    char out[UI_TEXT_MAX];
    gUiItems[id].text(v, out, sizeof out);
    return out;
}

// Baseline values that each test copies and then changes: 2024-06-30 23:59, driving mode, sound
// on, 12.6 V and a version string. With these, the date formats as "2024-06-30" and the voltage as
// "/12.6V ".
UiValues values() {
    UiValues v{};
    v.year = 2024;
    v.month = 6;
    v.day = 30;
    v.hour = 23;
    v.minute = 59;
    v.mode = REC_MODE_DRIVING;
    v.resolution = 3;
    v.frameRate = 3;
    v.sound = 1;
    v.volts = 12;
    v.tenths = 6;
    v.version = "V1.2.3";
    return v;
}

// ---- the items' texts ----------------------------------------------------------------------

TEST(UiTexts, TwelveHourClockKeepsHoursUpToTwelveAsTheyAre) {
    // hourFormat 1 selects the twelve-hour text and 0 the 24-hour text, as the expected strings
    // show.
    struct Row {
        int hourFormat, hour, minute;
        const char* want;
    };
    // In twelve-hour format, 12 stays "12" with AM, 0 prints as "00" with AM, and 13 becomes "01"
    // with PM. In 24-hour format, 13 stays "13" with no suffix.
    const Row rows[] = {
        {1, 12, 30, "12:30AM"}, {1, 0, 5, "00:05AM"}, {1, 13, 5, "01:05PM"}, {1, 23, 59, "11:59PM"},
        {1, 11, 0, "11:00AM"},  {0, 13, 5, "13:05"},  {0, 0, 5, "00:05"},
    };
    for (const Row& r : rows) {
        UiValues v = values();
        v.hourFormat = r.hourFormat;
        v.hour = r.hour;
        v.minute = r.minute;
        // The message names the failing row's format and time, since all rows share one assertion.
        EXPECT_EQ(text_of(UI_TIME, v), r.want) << r.hourFormat << " " << r.hour << ":" << r.minute;
    }
}

TEST(UiTexts, AxesShowTheSignApartAndXAndYEndInABlank) {
    struct Row {
        UiItemId id;
        int value;
        const char* want;
    };
    // A negative value prints "- " and then the magnitude padded to three digits, so -7 gives "-
    // 007". Zero and positive values print "+". X and Y end in a blank and Z does not. -32768
    // prints all five digits, so three is a minimum width.
    const Row rows[] = {
        {UI_X, -7, "X: - 007 "}, {UI_X, 0, "X:+000 "},    {UI_X, 987, "X:+987 "}, {UI_Y, -34, "Y: - 034 "},
        {UI_Y, 12, "Y:+012 "},   {UI_Z, -7, "Z: - 007"},  {UI_Z, 64, "Z:+064"},   {UI_X, -32768, "X: - 32768 "},
    };
    for (const Row& r : rows) {
        UiValues v = values();
        (r.id == UI_X ? v.x : r.id == UI_Y ? v.y : v.z) = r.value;
        EXPECT_EQ(text_of(r.id, v), r.want) << r.value;
    }
}

TEST(UiTexts, StatusLine) {
    struct Row {
        UiItemId id;
        // Each row changes only its own copy of the baseline, so rows do not affect one another.
        std::function<void(UiValues&)> set;
        const char* want;
    };
    // Resolution codes 0, 1 and 2 give 1080P, 480P and 720P, and frame rate codes 1, 2 and 3 give
    // 15, 24 and 30 fps. The two microphone texts have the same width, and the voltage pads whole
    // volts to two digits (5.0 V gives "05.0").
    const std::vector<Row> rows = {
        {UI_DATE, [](UiValues&) {}, "2024-06-30"},
        {UI_RESOLUTION, [](UiValues& v) { v.resolution = 1; }, " 480P "},
        {UI_RESOLUTION, [](UiValues& v) { v.resolution = 2; }, " 720P "},
        {UI_RESOLUTION, [](UiValues& v) { v.resolution = 0; }, " 1080P "},
        {UI_FRAME_RATE, [](UiValues& v) { v.frameRate = 1; }, "/ 15 fps"},
        {UI_FRAME_RATE, [](UiValues& v) { v.frameRate = 2; }, "/ 24 fps"},
        {UI_FRAME_RATE, [](UiValues& v) { v.frameRate = 3; }, "/ 30 fps"},
        // Parking records at 24 frames whatever the setting says.
        {UI_FRAME_RATE, [](UiValues& v) { v.frameRate = 1, v.mode = REC_MODE_PARKING; }, "/ 24 fps"},
        {UI_FRAME_RATE, [](UiValues& v) { v.frameRate = 3, v.mode = REC_MODE_PARKING; }, "/ 24 fps"},
        {UI_MIC, [](UiValues& v) { v.sound = 1; }, " / MIC ON  "},
        {UI_MIC, [](UiValues& v) { v.sound = 0; }, " / MIC OFF "},
        {UI_VOLTAGE, [](UiValues&) {}, "/12.6V "},
        {UI_VOLTAGE, [](UiValues& v) { v.volts = 5, v.tenths = 0; }, "/05.0V "},
        {UI_VERSION, [](UiValues&) {}, "V1.2.3"},
    };
    for (const Row& r : rows) {
        UiValues v = values();
        r.set(v);
        // The item's name labels the failure, because several rows test the same id.
        EXPECT_EQ(text_of(r.id, v), r.want) << gUiItems[r.id].name;
    }
}

TEST(UiItems, PositionsAndEraseTemplates) {
    struct Row {
        UiItemId id;
        int x, y;
        const char* erase;
    };
    // Pins each item's screen position and erase template. Date and version have no template, and
    // EXPECT_STREQ counts two null pointers as equal.
    const Row rows[] = {
        {UI_DATE, 40, 55, nullptr},          {UI_TIME, 170, 55, "00:00"},
        {UI_X, 40, 85, "X:+000"},            {UI_Y, 125, 85, "Y:+000"},
        {UI_Z, 210, 85, "Z:+000"},           {UI_RESOLUTION, 340, 440, " 0000P "},
        {UI_FRAME_RATE, 415, 440, "/ 30 fps"}, {UI_MIC, 490, 440, " / MIC OFF "},
        {UI_VOLTAGE, 605, 440, "/00.0V "},   {UI_VERSION, 600, 55, nullptr},
    };
    for (const Row& r : rows) {
        const UiItem& it = gUiItems[r.id];
        EXPECT_EQ(it.x, r.x) << it.name;
        EXPECT_EQ(it.y, r.y) << it.name;
        EXPECT_STREQ(it.erase, r.erase) << it.name;
    }
}

// ---- when items are drawn -------------------------------------------------------------------

// One pass: H, uiDrawReflash, a change of the values before it, the items
// drawn.
struct DrawRow {
    // H counts the half seconds that the pass belongs to. A value divisible by four marks a pass
    // without a status line.
    unsigned H;
    // Stands for g_rec.uiDrawReflash, the refresh request passed into the pass.
    int reflash;
    std::function<void(UiValues&)> change;
    std::vector<UiItemId> want;
};

// One UiDrawState runs through all rows, so each pass sees what the earlier passes drew. The
// values are never reset, so a row's change still holds in later rows.
void run_draw(const std::vector<DrawRow>& rows) {
    UiDrawState st;
    UiValues v = values();
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].change)
            rows[i].change(v);
        const UiDrawPlan plan = UiDrawPass(st, v, rows[i].H, rows[i].reflash);
        std::vector<UiItemId> got;
        for (size_t k = 0; k < plan.count; ++k) {
            got.push_back(plan.ops[k].id);
            // Every planned op must hold the current text of its item, not text cached from an
            // earlier pass.
            EXPECT_EQ(std::string(plan.ops[k].text), text_of(plan.ops[k].id, v));
        }
        // Order counts: the plan must list ops in item-id order, which is how with() builds the
        // expected list.
        EXPECT_EQ(got, rows[i].want) << "pass " << i + 1;
        // The refresh request is cleared only on a status-line pass. For example, H 4 expects 0
        // and H 5 expects 1.
        EXPECT_EQ(plan.clearReflash, rows[i].H % 4 != 0 ? 1 : 0) << "pass " << i + 1;
    }
}

// Items expected on every pass, status line or not.
const std::vector<UiItemId> kEveryPass = {UI_TIME, UI_X, UI_Y, UI_Z};
// Merges two lists into UiItemId order with no duplicates, so callers can name items in any order.
// Each id from 0 to UI_ITEM_COUNT-1 is kept if either list holds it.
std::vector<UiItemId> with(std::vector<UiItemId> a, std::vector<UiItemId> b) {
    std::vector<UiItemId> out;
    for (int id = 0; id < UI_ITEM_COUNT; ++id) {
        const UiItemId i = static_cast<UiItemId>(id);
        bool in = false;
        for (UiItemId x : a)
            in = in || x == i;
        for (UiItemId x : b)
            in = in || x == i;
        if (in)
            out.push_back(i);
    }
    return out;
}

TEST(UiDrawPass, EveryItemIsDrawnAtItsFirstOpportunityThenAsItsRuleSays) {
    const std::vector<UiItemId> status = {UI_RESOLUTION, UI_FRAME_RATE, UI_MIC, UI_VOLTAGE, UI_VERSION};
    // Traced: the first H 0 pass also draws the date, and the second draws only the four
    // every-pass items. The first H 1 pass draws all five status items. Later status-line passes
    // redraw only voltage and version, and H 4 again drops the status line.
    run_draw({
        // The first pass (P 1, H 0: no status line) draws the date and
        // every item of the first line.
        {0, 0, nullptr, with({UI_DATE}, kEveryPass)},
        {0, 0, nullptr, kEveryPass},
        // The first status-line pass (P 10, H 1) draws the whole status line.
        {1, 0, nullptr, with(kEveryPass, status)},
        {1, 0, nullptr, with(kEveryPass, {UI_VOLTAGE, UI_VERSION})},
        {2, 0, nullptr, with(kEveryPass, {UI_VOLTAGE, UI_VERSION})},
        // Every fourth half second has no status line.
        {4, 0, nullptr, kEveryPass},
    });
}

TEST(UiDrawPass, ChangesAndTheRefreshRequest) {
    // The rows build on each other. Each change redraws only the items whose input changed, on top
    // of the every-pass items and the voltage and version.
    run_draw({
        {1, 0, nullptr, with({UI_DATE}, with(kEveryPass, {UI_RESOLUTION, UI_FRAME_RATE, UI_MIC, UI_VOLTAGE, UI_VERSION}))},
        // A new day.
        {1, 0, [](UiValues& v) { v.day = 1, v.month = 7; }, with({UI_DATE}, with(kEveryPass, {UI_VOLTAGE, UI_VERSION}))},
        // The refresh request: date, frame rate and microphone, not the resolution.
        {1, 1, nullptr, with({UI_DATE, UI_FRAME_RATE, UI_MIC}, with(kEveryPass, {UI_VOLTAGE, UI_VERSION}))},
        // Parking: resolution and frame rate watch the mode.
        {1, 0, [](UiValues& v) { v.mode = REC_MODE_PARKING; },
         with({UI_RESOLUTION, UI_FRAME_RATE}, with(kEveryPass, {UI_VOLTAGE, UI_VERSION}))},
        {1, 0, [](UiValues& v) { v.sound = 0; }, with({UI_MIC}, with(kEveryPass, {UI_VOLTAGE, UI_VERSION}))},
        {1, 0, [](UiValues& v) { v.resolution = 1; }, with({UI_RESOLUTION}, with(kEveryPass, {UI_VOLTAGE, UI_VERSION}))},
        // A change on a pass without status line waits for the next one.
        {4, 0, [](UiValues& v) { v.frameRate = 1; }, kEveryPass},
        {5, 0, nullptr, with({UI_FRAME_RATE}, with(kEveryPass, {UI_VOLTAGE, UI_VERSION}))},
        // The refresh request on a pass without status line redraws the date only.
        {8, 1, nullptr, with({UI_DATE}, kEveryPass)},
    });
}

// ---- the card watch ------------------------------------------------------------------------

TEST(UiCardPass, PulledWhileRecordingOnceThenRemindersEveryTwentyFivePasses) {
    // out is the card-out line, firstTime says the card was in at start, and dcOff is the
    // supply-loss flag. watchdog and prompt are what the step asks the caller to do.
    struct Row {
        int out, firstTime, dcOff;
        UiCardAction action;
        int watchdog, prompt;
    };
    // With the card in, the state is IN. A pull while firstTime is set is reported once as PULLED.
    // The next out pass is MISSING, with a watchdog kick and prompt 40.
    const Row rows[] = {
        {0, 1, 0, UI_CARD_IN, 0, 0},      {1, 1, 0, UI_CARD_PULLED, 0, 0}, // R 0 and the card was in at start
        {1, 0, 0, UI_CARD_MISSING, 1, 40}, // R 0 -> 1 (firstTime cleared by the pulled path)
    };
    // The state carries the counter R across calls, and the test reads it directly after the card
    // returns.
    UiCardState st;
    for (const Row& r : rows) {
        const UiCardStep s = UiCardPass(st, r.out, r.firstTime, r.dcOff, 0);
        EXPECT_EQ(s.action, r.action);
        EXPECT_EQ(s.watchdog, r.watchdog);
        EXPECT_EQ(s.prompt, r.prompt);
    }
    int prompts = 0, kicks = 0;
    // Forty-nine more out passes (R 1 to 49), with the supply-loss flag raised from the
    // thirty-first onward. Only R 25 gives both the reminder and the kick.
    for (int i = 0; i < 49; ++i) { // R 1..49
        const UiCardStep s = UiCardPass(st, 1, 0, i >= 30 ? 1 : 0, 0);
        prompts += s.prompt == 40;
        kicks += s.watchdog;
    }
    EXPECT_EQ(prompts, 1); // R 25; at R 50 the supply loss silences it
    EXPECT_EQ(kicks, 1);
    // At R 50 the kick still happens, but the raised supply-loss flag suppresses prompt 40.
    const UiCardStep s50 = UiCardPass(st, 1, 0, 1, 0);
    EXPECT_EQ(s50.watchdog, 1);
    EXPECT_EQ(s50.prompt, 0);
    // The first pass with the card back reports BACK and zeroes R. The pass after that is plain IN
    // again.
    EXPECT_EQ(UiCardPass(st, 0, 0, 0, 0).action, UI_CARD_BACK);
    EXPECT_EQ(st.R, 0);
    EXPECT_EQ(UiCardPass(st, 0, 0, 0, 0).action, UI_CARD_IN);
}

// ---- event and GPS prompts -----------------------------------------------------------------

TEST(UiEventPrompt, EventRecordingBeginsAndEnds) {
    struct Row {
        int pre, event, recState, block, playIn;
        int prompt, playOut;
    };
    // Traced: 0 or 4 to 2 gives 13 and sets play. 3 to 2, an error bit (0x08 or 0x20) or block
    // gives nothing. 0 to 3 gives 4, and 0 to 4 gives nothing. 2 to 0 gives 14 only while play is
    // set, and it clears play. With block set, play is left at 1.
    const Row rows[] = {
        {0, 2, 0, 0, 0, 13, 1},    {4, 2, 0, 0, 0, 13, 1}, // after event 4 as after normal recording
        {3, 2, 0, 0, 0, 0, 0},     {0, 2, 0x08, 0, 0, 0, 0}, // an error bit: no prompt
        {0, 2, 0, 1, 0, 0, 0},     {0, 3, 0, 0, 0, 4, 0},    {0, 3, 0x20, 0, 0, 0, 0},
        {0, 4, 0, 0, 0, 0, 0},     {2, 0, 0, 0, 1, 14, 0},   {2, 0, 0, 0, 0, 0, 0}, // no start prompt, no end prompt
        {2, 0, 0, 1, 1, 0, 1},     {3, 0, 0, 0, 1, 0, 1},    {2, 2, 0, 0, 1, 0, 1},
    };
    for (const Row& r : rows) {
        // play is both input and output, so each row gives its starting value and the value
        // expected after the call.
        int play = r.playIn;
        EXPECT_EQ(UiEventPrompt(r.pre, r.event, r.recState, r.block, &play), r.prompt)
            << r.pre << " -> " << r.event;
        EXPECT_EQ(play, r.playOut) << r.pre << " -> " << r.event;
    }
}

TEST(UiGpsChange, FoundOnceLostOnlyAfterFound) {
    struct Row {
        int state, blocked, noGps;
        UiGpsAction action;
        int prompt38, firstAfter;
    };
    // Driven by one state in sequence. The first change to 1 reports FOUND without prompt 38
    // because noGps is set, and it marks gpsFirstTime. 1 to 2 is then ignored. A drop to 0 asks
    // for a loss check, and the later 2 is still treated as already found.
    const Row rows[] = {
        {0, 0, 0, UI_GPS_SAME, 0, 0},
        {1, 0, 1, UI_GPS_FOUND, 0, 1}, // receiver data: found, silenced
        {2, 0, 0, UI_GPS_SAME, 0, 1},  // 1 -> 2 after found: nothing
        {0, 0, 0, UI_GPS_LOST_CHECK, 0, 1},
        {2, 0, 0, UI_GPS_SAME, 0, 1}, // the loss was not confirmed: still "found"
    };
    UiEventState st;
    for (const Row& r : rows) {
        const UiGpsStep s = UiGpsChange(st, r.state, r.blocked, r.noGps);
        EXPECT_EQ(s.action, r.action) << r.state;
        EXPECT_EQ(s.prompt38, r.prompt38) << r.state;
        EXPECT_EQ(st.gpsFirstTime, r.firstAfter) << r.state;
        // preGps always follows the last state passed in, whatever action was taken.
        EXPECT_EQ(st.preGps, r.state);
    }
    UiEventState fresh;
    // A blocked first find gives no prompt but still marks gpsFirstTime, so the find is used up
    // silently.
    EXPECT_EQ(UiGpsChange(fresh, 2, 1, 0).prompt38, 0); // blocked: no prompt, but found
    EXPECT_EQ(fresh.gpsFirstTime, 1);
    UiEventState open;
    EXPECT_EQ(UiGpsChange(open, 2, 0, 0).prompt38, 1);
}

// ---- whole passes on a fake machine ---------------------------------------------------------

// The status thread's machine: the card line by fake time, the server's
// state, and the steps logged into the FakeIo.
struct FakeUi {
    // Maps the fake time in ms to the card-out line. The default keeps the card in.
    FakeIo* io = nullptr;
    std::function<int(long long)> cardOutAt = [](long long) { return 0; };
    int gpsState = 0;
    // The record that f_rec_mode hands out. Scripts change it before each pass.
    RecModeRecord rec{};
    int recModeCalls = 0;
    // Every plan that f_draw received, in pass order.
    std::vector<UiDrawPlan> plans;
};
// The plain functions in kFakeUi reach the fixture through this pointer. SetUp sets it and
// TearDown clears it.
FakeUi* s_ui = nullptr;

int f_card_out() { return s_ui->cardOutAt(s_ui->io->now); }
int f_reset() {
    s_ui->io->log("PowerOfReset");
    return 0;
}
int f_gps_state(int* state) {
    *state = s_ui->gpsState;
    return 4;
}
// The fix's speed, 42, is checked by the GPS test through env_.gpsFix.
int f_gps_fix(GpsData* fix) {
    *fix = GpsData{};
    fix->speedKmh = 42;
    return 80;
}
int f_rec_mode(RecModeRecord* rec) {
    s_ui->recModeCalls++;
    *rec = s_ui->rec;
    return 20;
}
int f_save_tmp(EnvData*) {
    s_ui->io->log("systemcfgsavetmp");
    return 0;
}
void f_repair(EnvData*) { s_ui->io->log("RepairSDCard"); }
int f_clock(EnvData*) {
    s_ui->io->log("gpsupdate_localtime");
    return 0;
}
void f_draw(EnvData*, const UiDrawPlan& plan) { s_ui->plans.push_back(plan); }
// Aggregate initialisation is positional, so this order must match the member order of UiIo.
const UiIo kFakeUi = {f_card_out, f_reset, f_gps_state, f_gps_fix, f_rec_mode, f_save_tmp, f_repair, f_clock, f_draw};

class StatusPass : public ::testing::Test {
protected:
    // The semaphores are made once and then kept for the rest of the test program. The fake hooks
    // are installed and the previous hooks saved for TearDown.
    void SetUp() override {
        if (hMSQ_Sem == nullptr)
            hMSQ_Sem = MakeSem();
        if (huiDraw_Sem == nullptr)
            huiDraw_Sem = MakeSem();
        ui_.io = &io_;
        s_ui = &ui_;
        previous_ = UiIo_set(&kFakeUi);
        SystemCfgDefaults(&cfg_);
        env_.cfg = &cfg_;
        // The first two fields are volts and tenths, as in values().
        // NoLossPromptWithoutSupplyOrCard lowers the volts to 4.
        env_.battery.store({12, 6, 700});
        ui_.rec.mode = REC_MODE_DRIVING;
        g_sdrepair_mode = 0;
        // Puts a process named INIT into the fake's table. The card-pull test expects a kill of
        // INIT.
        io_.procs["INIT"] = 104;
    }
    void TearDown() override {
        UiIo_set(previous_);
        s_ui = nullptr;
    }
    // Passes 50 ms apart, as the thread runs them.
    void passes(int n, const std::function<void(int)>& before = nullptr) {
        // The callback gets the number of the pass about to run (P + 1), and fake time moves 50 ms
        // before each pass. So pass n runs at n × 50 ms, unless an earlier pass waited in fake
        // time.
        for (int i = 0; i < n; ++i) {
            if (before)
                before(static_cast<int>(st_.P) + 1);
            io_.advance(50);
            UiStatusPass(&env_, st_);
        }
    }
    FakeIo io_;
    FakeUi ui_;
    const UiIo* previous_ = nullptr;
    SystemConfig cfg_{};
    EnvData env_{};
    UiThreadState st_;
};

TEST_F(StatusPass, CardPulledWhileRecordingKillsTheRecorderRemindsAndRestartsWhenBack) {
    // firstTime set means the card was in at start, so the pull takes the kill path instead of the
    // start-without-card path.
    g_rec.firstTime = 1;
    ui_.cardOutAt = [](long long t) { return t >= 1000 && t < 35000 ? 1 : 0; };
    // The pull is seen on pass 20, at 1000 ms. The reminders, the wait for the card and the
    // restart all happen inside that pass, moving fake time to 41 s.
    passes(20); // pulled at 1 s
    EXPECT_EQ(g_rec.firstTime, 0);
    EXPECT_EQ(g_rec.f_noSound, 1);
    const Texts want = {"kill Kavri_avi_save " + std::to_string(SIGKILL),
                        "kill INIT " + std::to_string(SIGKILL),
                        "prompt 39",
                        "prompt 39",
                        "prompt 39",
                        "prompt 17",
                        "PowerOfReset",
                        "sh reboot"};
    Texts got;
    // Clock corrections fall on their own schedule and are left out of the sequence under test.
    for (const std::string& t : io_.texts())
        if (t != "gpsupdate_localtime")
            got.push_back(t);
    EXPECT_EQ(got, want);
    // 10 s after the kill, then every 10 s while out; back at 35 s: prompt
    // 17, 5 s, the reset, 1 s, "reboot".
    EXPECT_EQ(io_.times("prompt 39"), (std::vector<long long>{11000, 21000, 31000}));
    EXPECT_EQ(io_.times("prompt 17").at(0), 35000);
    EXPECT_EQ(io_.times("PowerOfReset").at(0), 40000);
    EXPECT_EQ(io_.times("sh reboot").at(0), 41000);
}

TEST_F(StatusPass, AReminderLoopEndsWhenAPowerDownStarts) {
    g_rec.firstTime = 1;
    ui_.cardOutAt = [](long long) { return 1; };
    io_.budgetMs = 40000;
    // The supply-loss pause 15 s after the pull ends the reminders.
    ui_.cardOutAt = [this](long long t) {
        if (t >= 15000)
            g_rec.s_DcOff = 1;
        return 1;
    };
    EXPECT_TRUE(io_.run([&] { passes(1); }));
    // The single pass starts at 50 ms, so the one reminder falls 10 s later. The next one, due at
    // 20050, never comes because the flag is up by then.
    EXPECT_EQ(io_.times("prompt 39"), (std::vector<long long>{10050}));
    EXPECT_EQ(io_.count("sh reboot"), 1);
}

TEST_F(StatusPass, StartWithoutCardRemindsEveryTwentyFivePassesAndACardRestarts) {
    // Passes 1 to 61 (up to 3050 ms) see no card. Pass 62, at 3100 ms, finds it.
    ui_.cardOutAt = [](long long t) { return t <= 3050 ? 1 : 0; }; // passes 1..61 out
    passes(62);
    const std::vector<long long> p40 = io_.times("prompt 40");
    // Reminders fall on passes 1, 26 and 51, which is every 25 passes or 1250 ms. Each comes with
    // one watchdog kick.
    EXPECT_EQ(p40, (std::vector<long long>{50, 1300, 2550}));
    EXPECT_EQ(io_.count("WatchDocReset(0)"), 3);
    EXPECT_EQ(io_.count("kill Kavri_avi_save " + std::to_string(SIGKILL)), 0);
    EXPECT_EQ(io_.times("prompt 17"), (std::vector<long long>{3100}));
    const int restart = io_.find("prompt 17");
    // The restart is three log entries in a row: prompt 17, the reset, then the reboot.
    EXPECT_EQ(io_.find("PowerOfReset", restart), restart + 1);
    EXPECT_EQ(io_.find("sh reboot", restart), restart + 2);
    EXPECT_EQ(g_rec.s_NoSDCard, 0);
}

TEST_F(StatusPass, AFixFoundAndLostGivesPrompts38And37) {
    // The fix is present on passes 40 to 99. Polling every 20 passes sees it at pass 40 and sees
    // it gone at pass 100.
    const auto script = [this](int p) { ui_.gpsState = p >= 40 && p < 100 ? 2 : 0; };
    passes(140, script);
    EXPECT_EQ(io_.texts("prompt"), (Texts{"prompt 38", "prompt 37"}));
    // Polled every 20 passes; the loss is confirmed after a second.
    EXPECT_EQ(io_.times("prompt 38").at(0), 40 * 50);
    // Pass 100 is at 5000 ms, and the loss is announced 1000 ms later.
    EXPECT_EQ(io_.times("prompt 37").at(0), 100 * 50 + 1000);
    EXPECT_EQ(env_.gpsFix.load().speedKmh, 42);
}

TEST_F(StatusPass, NoLossPromptWithoutSupplyOrCard) {
    const auto script = [this](int p) { ui_.gpsState = p >= 20 && p < 40 ? 2 : 0; };
    // With only 4 V of supply the loss prompt is withheld. The earlier find is still announced and
    // gpsFirstTime stays set.
    env_.battery.store({4, 9, 700}); // V = 4: not above 4
    passes(60, script);
    EXPECT_EQ(io_.texts("prompt"), (Texts{"prompt 38"}));
    EXPECT_EQ(st_.events.gpsFirstTime, 1);
}

TEST_F(StatusPass, EventRecordingPromptsAndTheErrorPrompt) {
    const auto script = [this](int p) {
        // An event runs on passes 5 to 29, and pass 40 alone reports state 0x10. Traced: prompt 13
        // at pass 5 (250 ms), prompt 14 at pass 30 (1500 ms) and prompt 26 at pass 40.
        ui_.rec.ledEvent = p >= 5 && p < 30 ? 2 : 0;
        ui_.rec.recEvent = ui_.rec.ledEvent;
        ui_.rec.recState = p == 40 ? 0x10 : 0;
    };
    passes(45, script);
    EXPECT_EQ(io_.texts("prompt"), (Texts{"prompt 13", "prompt 14", "prompt 26"}));
    EXPECT_EQ(io_.times("prompt 13").at(0), 5 * 50);
    EXPECT_EQ(io_.times("prompt 14").at(0), 30 * 50);
    EXPECT_EQ(g_rec.playflag, 0);
    // The state after the 0x10 pass is back to 0, because the script returns 0 from pass 41 on.
    EXPECT_EQ(g_rec.current_recState, 0);
}

TEST_F(StatusPass, PromptsWaitForSoundAndSupplyButPollingGoesOn) {
    g_rec.f_noSound = 1;
    const auto script = [this](int p) { ui_.rec.ledEvent = p >= 5 ? 2 : 0; };
    // Ten passes with sound off, then ten with the supply off. No prompt is given in either
    // stretch, yet the record is still read on every pass: 20 calls, and the event value is taken
    // over.
    passes(10, script);
    io_.supplyOn = 0;
    g_rec.f_noSound = 0;
    passes(10);
    EXPECT_TRUE(io_.texts("prompt").empty());
    EXPECT_EQ(g_rec.current_led_event, 2);
    EXPECT_EQ(ui_.recModeCalls, 20);
    // MsgPause stops the record polling itself, so the call count does not move.
    g_rec.MsgPause = 1;
    passes(10);
    EXPECT_EQ(ui_.recModeCalls, 20);
}

TEST_F(StatusPass, SettingAnnouncementsThenTheTemporarySave) {
    cfg_.sound = 0;
    cfg_.mute = 1;
    g_rec.sUpdateVoiceRec = 1;
    g_rec.sUpdateAudiovolum = 1;
    g_rec.f_playsecled = 1;
    passes(1);
    // Sound off with mute on gives 25 then 7. The sec-LED flag adds 19, 2000 ms after 7. The mute
    // setting is left as it is, there is one temporary save, and all three request flags are
    // cleared.
    EXPECT_EQ(io_.texts("prompt"), (Texts{"prompt 25", "prompt 7", "prompt 19"}));
    EXPECT_EQ(io_.times("prompt 19").at(0) - io_.times("prompt 7").at(0), 2000);
    EXPECT_EQ(cfg_.mute, 1);
    EXPECT_EQ(io_.count("systemcfgsavetmp"), 1);
    EXPECT_EQ(g_rec.g_post_proc, 1);
    EXPECT_EQ(g_rec.sUpdateVoiceRec + g_rec.sUpdateAudiovolum + g_rec.f_playsecled, 0);
    cfg_.sound = 1;
    cfg_.mute = 0;
    g_rec.sUpdateVoiceRec = 1;
    g_rec.sUpdateAudiovolum = 1;
    passes(1);
    // Sound on with mute off gives 24 and 8. Prompt 19 is absent because f_playsecled was not set
    // again. g_post_proc counts the saves.
    EXPECT_EQ(io_.texts("prompt"), (Texts{"prompt 25", "prompt 7", "prompt 19", "prompt 24", "prompt 8"}));
    EXPECT_EQ(g_rec.g_post_proc, 2);
}

TEST_F(StatusPass, RepairRequestAndTheClockCallOnEvenHalfSeconds) {
    g_sdrepair_mode = 1;
    // A fix state of 2 gives the clock correction something to act on.
    ui_.gpsState = 2;
    passes(40);
    EXPECT_EQ(g_sdrepair_mode, 0);
    const int p41 = io_.find("prompt 41");
    ASSERT_GE(p41, 0);
    // The repair is the next logged step after prompt 41, and comes 2000 ms later.
    EXPECT_EQ(io_.find("RepairSDCard", p41), p41 + 1);
    EXPECT_EQ(io_.times("RepairSDCard").at(0) - io_.times("prompt 41").at(0), 2000);
    // The state is polled at P 20 (H 2): passes 20 to 29 (H 2) call the
    // correction, 30 to 39 (H 3) do not, 40 (H 4) does.
    EXPECT_EQ(io_.count("gpsupdate_localtime"), 11);
    // During an event clip, passes 41 to 60 make no clock call, including the even H 4 passes.
    ui_.rec.recEvent = 2; // not during an event clip
    passes(20);
    EXPECT_EQ(io_.count("gpsupdate_localtime"), 11);
}

TEST_F(StatusPass, DrawingPausesAndTheRefreshRequestIsClearedOnAStatusLinePass) {
    // Passes 1 to 3 make no plan while drawing is paused, and passes 4 to 6 make none in menu
    // mode.
    g_rec.uiDrawPause = 1;
    passes(3);
    EXPECT_TRUE(ui_.plans.empty());
    g_rec.uiDrawPause = 0;
    g_rec.is_menumode = 1;
    passes(3);
    EXPECT_TRUE(ui_.plans.empty());
    g_rec.is_menumode = 0;
    g_rec.uiDrawReflash = 1;
    passes(3); // P 7..9: H 0, no status line
    // On H 0 passes the request stays set, and each of these plans starts with the date.
    EXPECT_EQ(g_rec.uiDrawReflash, 1);
    ASSERT_EQ(ui_.plans.size(), 3u);
    EXPECT_EQ(ui_.plans[0].ops[0].id, UI_DATE);
    passes(1); // P 10: H 1
    EXPECT_EQ(g_rec.uiDrawReflash, 0);
    // Pass 10 is the first status-line pass. It clears the request and draws ten items: the date,
    // the four every-pass items and the five status items.
    EXPECT_EQ(ui_.plans.back().count, 10u);
}

} // namespace
