// record_board.h - helpers of the record-mode scenario tests: files put in
// the board's root before a run, the recordings on the card, entries found
// in order in the trace, and a start that waits until the unit records.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/board/harness.h"

namespace recboard {

constexpr int kWaitMs = 90000; // real time: generous for a loaded machine

// Writes `bytes` to `path`, making its folders.
void put(const std::string& path, const std::string& bytes);

// Start arguments that keep what a test put in the root beforehand.
std::vector<std::string> keep(const vbtest::Board& b, std::vector<std::string> more = {});

// The recording files on the card, with whether each was finalised.
struct RecFile {
    std::string name;
    bool closed;
};
std::vector<RecFile> rec_files(const vbtest::Board& b);

// Whether a power cut lost a recording or a marker: the names of the
// card the unit had not flushed.
std::vector<std::string> lost_on_card(const std::vector<vbtest::Entry>& all);

// The names of the files in a folder of the card ("manual", ...).
std::vector<std::string> card_files(const vbtest::Board& b, const std::string& folder);

// Index of the first entry of `kind` with these fields at or after
// `from`, or -1 (also for a `from` of -1: nothing was found before).
long index_of(const std::vector<vbtest::Entry>& all, const std::string& kind,
              const std::vector<vbtest::Match>& fields, long from = 0);

// A scenario's first line that keeps the receiver silent. A prompt asked
// for while another plays is dropped, and "GPS connected" comes whenever
// the fix does (late on a loaded machine): tests that expect the prompt of
// a shutdown or a key start with this so that no GPS prompt can take its
// place.
constexpr const char* kNoGps = "0 gps off\n";

// Waits for a recording of a boot to start (the recorder opens its file).
bool recording(vbtest::Board& b, const std::string& mode, vbtest::Entry* e = nullptr, size_t after = 0);

// Starts the board on `scenario` with a prompt (actions typed later) and
// waits until the unit records in `mode` (1 driving, 2 parking).
::testing::AssertionResult start_recording(vbtest::Board& b, const std::string& scenario, const std::string& mode,
                                           double speed = 10, std::vector<std::string> args = {"--for", "1h"});

} // namespace recboard
