// fake_io.h - a stand-in for what the record-mode procedures do to the
// machine (app/record/enc_io.h): every step is written to a log with the
// fake time it happened at, sleeps only advance that time, and the
// recorder, its liveness script, the MICOM and the halt behave as a test
// sets them up. A power cut (the MICOM switching off, a halt that takes
// effect, a time budget run out) ends the procedure with a PowerCut
// exception, as the unit's end would.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/record/enc_io.h"

struct PowerCut {
    std::string why;
};

class FakeIo {
public:
    FakeIo();  // installs itself; g_rec and g_avi_stop start afresh
    ~FakeIo(); // puts the real table back

    // ---- the world ----
    long long now = 0;                 // fake ms
    long long budgetMs = 10 * 60 * 1000; // a sleep past this cuts the power
    std::map<std::string, int> procs{{"Kavri_avi_save", 101}, {"av_server.out", 102}, {"tinyLauncher", 103}};
    // The recorder answers a SIGUSR2 after this many ms (-1: never).
    long long answerAfterMs = 0;
    // What each run of the liveness script leaves: "live", "dead" or ""
    // (neither file); the last entry repeats.
    std::vector<std::string> script{"live"};
    bool haltWorks = true;      // "halt" ends the unit
    bool micomCuts = true;      // a MICOM power-down or halt ends the unit
    int micomResult = 0;        // result of the MICOM requests
    int supplyOn = 1;           // check_dc_gio_on
    std::set<std::string> files; // what exists

    // ---- what happened ----
    struct Step {
        long long t;
        std::string what;
    };
    std::vector<Step> steps;
    // The steps' texts, in order (optionally only those starting with `prefix`).
    std::vector<std::string> texts(const std::string& prefix = "") const;
    // Times of the steps whose text is `what`.
    std::vector<long long> times(const std::string& what) const;
    int count(const std::string& what) const;
    // Index of the first step with this text after `from`, or -1.
    int find(const std::string& what, int from = -1) const;

    // Runs `procedure` until it returns or the power is cut; true when it
    // returned.
    template <class F>
    bool run(F procedure) {
        try {
            procedure();
            return true;
        } catch (const PowerCut& cut) {
            cutBy = cut.why;
            return false;
        }
    }
    std::string cutBy;

    // Internal: the table's entries reach the installed fake here.
    void log(const std::string& what);
    void advance(long long ms);
    long long answerAt = -1; // fake time of the recorder's pending answer
    int scriptRuns = 0;

private:
    const RecordIo* previous_;
};
