// The chemical elements as the converter draws and bonds them: symbol,
// covalent radius and the usual colour, in one table (elements.cpp), with
// the sprite sheet's colour code nearest that colour.
#pragma once

#include <cstdint>
#include <string_view>

namespace qzconv {

struct Element {
  const char* symbol;   // "O", "Cu"
  int covalentPm;       // covalent radius, picometres
  uint8_t r, g, b;      // the usual (CPK) colour
};

// The element of a symbol written as symbols are ("O", "Cu"); with
// `anyCase` also "cu" or "CU". nullptr when there is none. Files are read
// with the exact spelling only: a species "CA" is more often an alpha
// carbon than calcium.
const Element* FindElement(std::string_view symbol, bool anyCase);

// In angstrom.
inline double CovalentRadius(const Element& e) { return e.covalentPm / 100.0; }

// The ball size of the element in the trajectory's radius table (angstrom).
// The viewer draws a ball about as wide as this value; an element drawn as
// wide as its covalent radius leaves half of every bond free as a stick, and
// keeps the proportions of the covalent radii (O 0.66 above H 0.31, Au 1.36
// beside Cu 1.32).
inline double DisplayRadius(const Element& e) { return CovalentRadius(e); }

// The colour code (0 to 15) of the default sprite sheet whose colour is
// nearest (r, g, b) by the CIE 1976 colour difference in L*a*b*, among the
// codes not `taken`; the nearest of all when every code is taken. The
// perceptual difference keeps white nearest the light grey rather than the
// cream, which is closer in plain RGB.
int NearestSheetColor(uint8_t r, uint8_t g, uint8_t b, const bool taken[16] = nullptr);

}  // namespace qzconv
