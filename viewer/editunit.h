// The input dialog's conversions and the list syntax "1,3,5-7": what every
// prompting command uses to turn the user's text into numbers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orbvue {

inline constexpr const char* kInputOnlyInteger = "Input only integer!";
inline constexpr const char* kInputOnlyReal = "Input only real number!";
inline constexpr const char* kInputListOfIntegers = "Input list of integers \"1,3,5-7\" !";
inline constexpr const char* kInputListOfIntegersAs = "Input list of integers as \"1,3,5-7\" !";

// Optional leading blanks, an optional sign, decimal digits (or hexadecimal
// after "$" or "0x"); the value must fit 32 bits; nothing may follow.
std::optional<int32_t> StrToInt(const std::string& text);
// Optional blanks, an optional sign, digits with "." as the decimal
// separator, an optional exponent, optional blanks.
std::optional<double> StrToFloat(const std::string& text);
// A length typed or stored in length units as hundredths: trunc(v x 100),
// except that a product within a millionth of a whole number is that number,
// so that 0.29 (28.999999999999996 hundredths in binary) reads back as 29.
int32_t HundredthsFromUnits(double v);

// Up to 15 significant digits, fixed point or with an exponent: 0.5, 1,
// 1E-20, 1.10000002384186.
std::string FloatToStr(double value);

// Toggles the entries of a 16-colour table named by a list. False at the
// first bad item (entries toggled before it stay toggled).
bool ToggleColorList(std::array<bool, 16>& table, const std::string& list);

// The molecule list of Pick Mol: toggles labels of molecules 1..count.
// On a bad item returns the message to show. Linear in the list and the
// count, however wide its ranges.
std::optional<std::string> ToggleMoleculeList(std::vector<uint8_t>& labelled, const std::string& list);

// The pairs of the Distance command, "1-2,1-3": every pair before the first
// item that is no pair of integers; `bad` tells whether there was one.
std::vector<std::pair<int32_t, int32_t>> ParseDistanceList(const std::string& list, bool& bad);

}  // namespace orbvue
