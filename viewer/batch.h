// The viewer's modes without a display: --render, --export, --movie, --info.
#pragma once

#include <string>

#include "cli.h"

namespace orbvue {

// Runs the batch mode `c` asks for; returns the exit status.
int RunBatch(const CommandLine& c, const std::string& programDir);

}  // namespace orbvue
