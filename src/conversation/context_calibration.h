// Bytes of request body per prompt token, learned from what the server reports and
// replayed from the conversation's ctx_calibration.tsv. GUI thread.
#pragma once

#include "conversation/chat_history.h"

#include <string>
#include <vector>

// Fields of one TSV line; trailing CR and spaces removed from each field.
std::vector<std::string> SplitTsvLine(const std::string& line);
// Replays the last 64 rows of the last row's model into calibration; returns the rows fed.
int ParseCalibrationTsv(ContextCalibration& calibration, const std::string& text);
