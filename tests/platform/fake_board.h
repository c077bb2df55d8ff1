// fake_board.h - the board services of board/model.h for testing device
// models without a board: a settable board time with a queue of `at`
// callbacks, recorded trace and error entries, folders in a test folder.
#pragma once

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "board/model.h"

namespace fake_board {

// Points the board's folders at `root` (run folder root/run) and resets
// time, power (on), the queue and the records.
void reset(const std::string& root);
// Runs every queued callback due up to `t`, in time order, with the board
// time set to each callback's time; then sets the time to `t`.
void advance(int64_t t);
void set_powered(bool on);
const vb::Model* model(const std::string& name);
// Applies an action line through the model that takes it: 1, 0 (nobody)
// or -1.
int act(const std::string& line, std::string& err);

extern std::vector<std::pair<std::string, std::string>> traces; // kind, fields
extern std::vector<std::string> errors;

} // namespace fake_board
