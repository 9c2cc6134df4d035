// The legend beside a trajectory: which atom colour code stands for what,
// one line "CODE<TAB>LABEL" per code. qzconv writes it, qzinfo prints it.
#pragma once

#include <string>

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

}  // namespace qz
