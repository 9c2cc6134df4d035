// The legend beside a trajectory: which atom colour code stands for what,
// one line "CODE<TAB>LABEL" per code, and optionally one "time unit<TAB>TEXT"
// line naming the unit of the scene times. qzconv writes it; qzinfo prints
// it, qzcat joins it and the viewer labels its colours and times with it.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace qz {

// The trajectory's path with the extension of its file name replaced by
// "legend": "run.qz" -> "run.legend", "run" -> "run.legend",
// "out.d/run" -> "out.d/run.legend".
inline std::string LegendPath(const std::string& trajectory) {
  const size_t slash = trajectory.find_last_of('/');
  const size_t name = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = trajectory.find_last_of('.');
  if (dot == std::string::npos || dot <= name) return trajectory + ".legend";
  return trajectory.substr(0, dot + 1) + "legend";
}

struct Legend {
  std::array<std::string, 16> labels;
  std::array<bool, 16> named{};
  std::string timeUnit;  // empty: the file does not say
};

// The key of the time unit's line.
inline constexpr std::string_view kLegendTimeUnitKey = "time unit";

// A legend far longer than 16 short lines is no legend.
inline constexpr size_t kLegendLimit = 64 << 10;

// Reads the text qzconv writes: codes 0 to 15 at most once each, the time
// unit at most once, every line ended. False when the text is no legend.
bool ParseLegend(std::string_view text, Legend& legend);

// The text of a legend: the named codes ascending, then the time unit.
std::string FormatLegend(const Legend& legend);

enum class LegendFound {
  None,      // no plain file beside the trajectory
  Read,      // read and parsed into the legend
  Invalid,   // a plain file that is no legend (or cannot be read)
};

// The legend beside `trajectory` (see LegendPath). Never waits on a pipe.
LegendFound ReadLegendBeside(const std::string& trajectory, Legend& legend);

}  // namespace qz
