// libFuzzer target: arbitrary text as the input dialog's answers: the
// colour and molecule lists ("1,3,5-7"), the distance list ("1-2,1-3") and
// the integer and real conversions. Toggling by a list twice restores every
// table (the items before a bad one are toggled both times); numbers that
// convert are written back and convert again to the same value.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "editunit.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "lists_fuzz: invariant violated: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte sizes the molecule table (0 to 255 molecules).
  const size_t molecules = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  std::array<bool, 16> colors{};
  for (int i = 0; i < 16; ++i) colors[i] = (i * 7) % 3 == 0;
  const std::array<bool, 16> colorsBefore = colors;
  const bool ok1 = orbvue::ToggleColorList(colors, text);
  const bool ok2 = orbvue::ToggleColorList(colors, text);
  Check(ok1 == ok2, "a colour list is judged the same each time");
  Check(colors == colorsBefore, "a colour list toggled twice restores the table");

  std::vector<uint8_t> labels(molecules);
  for (size_t i = 0; i < molecules; ++i) labels[i] = static_cast<uint8_t>(i % 5 == 1);
  const std::vector<uint8_t> labelsBefore = labels;
  const auto m1 = orbvue::ToggleMoleculeList(labels, text);
  const auto m2 = orbvue::ToggleMoleculeList(labels, text);
  Check(m1 == m2, "a molecule list is judged the same each time");
  Check(labels == labelsBefore, "a molecule list toggled twice restores the labels");
  for (uint8_t v : labels) Check(v <= 1, "labels stay 0 or 1");
  Check(ok1 == !m1.has_value() || text.find('-') != std::string::npos,
        "lists without ranges are judged alike for colours and molecules");

  bool bad = false;
  const auto pairs = orbvue::ParseDistanceList(text, bad);
  size_t items = 1;
  for (char c : text) items += c == ',';
  Check(pairs.size() + (bad ? 1 : 0) <= items, "no more pairs than items");
  Check(bad || pairs.size() == items, "a good list gives a pair per item");

  if (const auto v = orbvue::StrToInt(text)) {
    Check(orbvue::StrToInt(std::to_string(*v)) == v, "an integer converts back to itself");
  }
  if (const auto v = orbvue::StrToFloat(text)) {
    const std::string shown = orbvue::FloatToStr(*v);
    const auto again = orbvue::StrToFloat(shown);
    Check(std::isnan(*v) || std::isinf(*v) || again.has_value(), "a real is shown as a real");
    if (again && std::isfinite(*v))
      Check(*again == *v || std::fabs(*again - *v) <= 1e-14 * std::fabs(*v) + 1e-300, "a real shows with 15 digits");
    (void)orbvue::HundredthsFromUnits(*v);
  }
  return 0;
}
