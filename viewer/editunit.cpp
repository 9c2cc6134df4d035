#include "editunit.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "render/camera.h"

namespace orbvue {

std::optional<int32_t> StrToInt(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i == text.size()) return std::nullopt;
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return std::nullopt;
    v = v * base + d;
    if (v > (int64_t{1} << 32)) return std::nullopt;
  }
  if (base == 16 && !negative && v <= 0xffffffffLL) return static_cast<int32_t>(static_cast<uint32_t>(v));
  if (negative) v = -v;
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return static_cast<int32_t>(v);
}

std::optional<double> StrToFloat(const std::string& text) {
  size_t i = 0, n = text.size();
  while (i < n && text[i] == ' ') ++i;
  const size_t start = i;
  if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits = 0;
  while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  if (i < n && text[i] == '.') {
    ++i;
    while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    size_t exp = 0;
    while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++exp;
    if (exp == 0) return std::nullopt;
  }
  const size_t end = i;
  while (i < n && text[i] == ' ') ++i;
  if (i != n) return std::nullopt;
  // The grammar is checked above; from_chars reads "." whatever the locale,
  // with correct rounding (it takes no "+").
  const char* b = text.data() + start;
  const char* e = text.data() + end;
  if (*b == '+') ++b;
  double v = 0;
  const auto r = std::from_chars(b, e, v, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // Underflow reads as zero; overflow is no usable number.
    bool nonzeroMantissa = false;
    for (const char* p = b; p < e && *p != 'e' && *p != 'E'; ++p) nonzeroMantissa |= (*p >= '1' && *p <= '9');
    const char* ep = b;
    while (ep < e && *ep != 'e' && *ep != 'E') ++ep;
    if (ep < e && ep[1] == '-' && nonzeroMantissa) return *b == '-' ? -0.0 : 0.0;
    return std::nullopt;
  }
  if (r.ec != std::errc() || r.ptr != e || !std::isfinite(v)) return std::nullopt;
  return v;
}

int32_t HundredthsFromUnits(double v) {
  const double h = v * 100;
  const double nearest = std::nearbyint(h);
  if (std::fabs(h - nearest) < 1e-6) return TruncToInt(nearest);
  return TruncToInt(h);
}

std::string FloatToStr(double value) {
  if (value == 0) return "0";
  if (!std::isfinite(value)) return std::isnan(value) ? "NAN" : (value > 0 ? "INF" : "-INF");
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.14e", value);  // 15 significant digits
  // Decimal exponent of the value as rounded to 15 digits.
  const int exponent = std::atoi(std::strchr(buf, 'e') + 1);
  std::string out;
  if (std::fabs(value) < 1e-5 || exponent >= 15) {
    std::string mantissa(buf, std::strchr(buf, 'e'));
    if (mantissa.find('.') != std::string::npos) {
      while (mantissa.back() == '0') mantissa.pop_back();
      if (mantissa.back() == '.') mantissa.pop_back();
    }
    out = mantissa + "E" + std::to_string(exponent);
  } else {
    const int decimals = exponent >= 14 ? 0 : 14 - exponent;
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    out = buf;
    if (out.find('.') != std::string::npos) {
      while (out.back() == '0') out.pop_back();
      if (out.back() == '.') out.pop_back();
    }
  }
  return out;
}

namespace {

// Walks the items of a list. `apply(first, last, hasDash, itemFailedAt)`.
struct ListItem {
  std::string text;
  bool last;
};

std::vector<ListItem> SplitItems(const std::string& list) {
  std::vector<ListItem> items;
  size_t from = 0;
  for (;;) {
    const size_t comma = list.find(',', from);
    if (comma == std::string::npos) {
      items.push_back({list.substr(from), true});
      return items;
    }
    items.push_back({list.substr(from, comma - from), false});
    from = comma + 1;
  }
}

}  // namespace

bool ToggleColorList(std::array<bool, 16>& table, const std::string& list) {
  for (const ListItem& item : SplitItems(list)) {
    const size_t dash = item.text.find('-');
    if (dash == std::string::npos) {
      const auto n = StrToInt(item.text);
      if (!n) return false;
      if (*n >= 0 && *n <= 15) table[*n] = !table[*n];
    } else {
      const auto a = StrToInt(item.text.substr(0, dash));
      if (!a) return false;
      const auto b = StrToInt(item.text.substr(dash + 1));
      if (!b) return false;
      const int64_t from = *a < 0 ? 0 : *a, to = *b > 15 ? 15 : *b;
      for (int64_t k = from; k <= to; ++k) table[k] = !table[k];
    }
  }
  return true;
}

std::optional<std::string> ToggleMoleculeList(std::vector<uint8_t>& labelled, const std::string& list) {
  const int64_t count = static_cast<int64_t>(labelled.size());
  // Every range toggles a run: marks at its ends, applied in one pass at the
  // end (also after a bad item, to those before it).
  std::vector<uint8_t> flips(static_cast<size_t>(count) + 1, 0);
  auto toggle = [&](int64_t from, int64_t to) {  // 1-based, inclusive
    if (from > to) return;
    flips[static_cast<size_t>(from - 1)] ^= 1;
    flips[static_cast<size_t>(to)] ^= 1;
  };
  auto apply = [&] {
    uint8_t on = 0;
    for (int64_t k = 0; k < count; ++k) {
      on ^= flips[static_cast<size_t>(k)];
      if (on) labelled[static_cast<size_t>(k)] = !labelled[static_cast<size_t>(k)];
    }
  };
  for (const ListItem& item : SplitItems(list)) {
    const size_t dash = item.text.find('-');
    std::optional<std::string> bad;
    if (dash == std::string::npos) {
      const auto n = StrToInt(item.text);
      if (!n)
        bad = kInputListOfIntegers;
      else if (*n >= 1 && *n <= count)
        toggle(*n, *n);
    } else {
      const auto a = StrToInt(item.text.substr(0, dash));
      const auto b = a ? StrToInt(item.text.substr(dash + 1)) : std::nullopt;
      if (!a)
        bad = item.last ? kInputListOfIntegers : kInputListOfIntegersAs;
      else if (!b)
        bad = kInputListOfIntegers;
      else
        toggle(*a < 1 ? 1 : *a, *b > count ? count : *b);
    }
    if (bad) {
      apply();
      return bad;
    }
  }
  apply();
  return std::nullopt;
}

std::vector<std::pair<int32_t, int32_t>> ParseDistanceList(const std::string& list, bool& bad) {
  std::vector<std::pair<int32_t, int32_t>> pairs;
  bad = false;
  for (const ListItem& item : SplitItems(list)) {
    const size_t dash = item.text.find('-');
    const auto a = dash == std::string::npos ? std::nullopt : StrToInt(item.text.substr(0, dash));
    const auto b = dash == std::string::npos ? std::nullopt : StrToInt(item.text.substr(dash + 1));
    if (!a || !b) {
      bad = true;
      break;
    }
    pairs.emplace_back(*a, *b);
  }
  return pairs;
}

}  // namespace orbvue
