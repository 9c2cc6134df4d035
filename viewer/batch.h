// The viewer's modes without a display: --render, --help, --version.
#pragma once

#include <string>
#include <vector>

namespace orbvue {

// True when `args` (without the program name) ask for a batch mode.
bool IsBatchInvocation(const std::vector<std::string>& args);

// Runs the batch mode; returns the exit status.
int RunBatch(const std::vector<std::string>& args, const std::string& programDir);

}  // namespace orbvue
