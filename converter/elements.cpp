#include "elements.h"

#include <cmath>

namespace qzconv {

namespace {

// Elements 1 (H) to 96 (Cm), in order of atomic number.
//
// Covalent radii: B. Cordero, V. Gomez, A. E. Platero-Prats, M. Reves,
// J. Echeverria, E. Cremades, F. Barragan and S. Alvarez, "Covalent radii
// revisited", Dalton Trans. (2008) 2832-2838, Table 2; carbon sp3 (76 pm),
// manganese, iron and cobalt low spin.
//
// Colours: the CPK convention (Corey and Pauling 1953, Koltun 1965) as it is
// commonly extended to every element (O red, H white, C grey, N blue, S
// yellow, ...), as 8-bit sRGB.
constexpr Element kElements[] = {
    {"H", 31, 255, 255, 255}, {"He", 28, 217, 255, 255}, {"Li", 128, 204, 128, 255}, {"Be", 96, 194, 255, 0},
    {"B", 84, 255, 181, 181}, {"C", 76, 144, 144, 144}, {"N", 71, 48, 80, 248}, {"O", 66, 255, 13, 13},
    {"F", 57, 144, 224, 80}, {"Ne", 58, 179, 227, 245}, {"Na", 166, 171, 92, 242}, {"Mg", 141, 138, 255, 0},
    {"Al", 121, 191, 166, 166}, {"Si", 111, 240, 200, 160}, {"P", 107, 255, 128, 0}, {"S", 105, 255, 255, 48},
    {"Cl", 102, 31, 240, 31}, {"Ar", 106, 128, 209, 227}, {"K", 203, 143, 64, 212}, {"Ca", 176, 61, 255, 0},
    {"Sc", 170, 230, 230, 230}, {"Ti", 160, 191, 194, 199}, {"V", 153, 166, 166, 171}, {"Cr", 139, 138, 153, 199},
    {"Mn", 139, 156, 122, 199}, {"Fe", 132, 224, 102, 51}, {"Co", 126, 240, 144, 160}, {"Ni", 124, 80, 208, 80},
    {"Cu", 132, 200, 128, 51}, {"Zn", 122, 125, 128, 176}, {"Ga", 122, 194, 143, 143}, {"Ge", 120, 102, 143, 143},
    {"As", 119, 189, 128, 227}, {"Se", 120, 255, 161, 0}, {"Br", 120, 166, 41, 41}, {"Kr", 116, 92, 184, 209},
    {"Rb", 220, 112, 46, 176}, {"Sr", 195, 0, 255, 0}, {"Y", 190, 148, 255, 255}, {"Zr", 175, 148, 224, 224},
    {"Nb", 164, 115, 194, 201}, {"Mo", 154, 84, 181, 181}, {"Tc", 147, 59, 158, 158}, {"Ru", 146, 36, 143, 143},
    {"Rh", 142, 10, 125, 140}, {"Pd", 139, 0, 105, 133}, {"Ag", 145, 192, 192, 192}, {"Cd", 144, 255, 217, 143},
    {"In", 142, 166, 117, 115}, {"Sn", 139, 102, 128, 128}, {"Sb", 139, 158, 99, 181}, {"Te", 138, 212, 122, 0},
    {"I", 139, 148, 0, 148}, {"Xe", 140, 66, 158, 176}, {"Cs", 244, 87, 23, 143}, {"Ba", 215, 0, 201, 0},
    {"La", 207, 112, 212, 255}, {"Ce", 204, 255, 255, 199}, {"Pr", 203, 217, 255, 199}, {"Nd", 201, 199, 255, 199},
    {"Pm", 199, 163, 255, 199}, {"Sm", 198, 143, 255, 199}, {"Eu", 198, 97, 255, 199}, {"Gd", 196, 69, 255, 199},
    {"Tb", 194, 48, 255, 199}, {"Dy", 192, 31, 255, 199}, {"Ho", 192, 0, 255, 156}, {"Er", 189, 0, 230, 117},
    {"Tm", 190, 0, 212, 82}, {"Yb", 187, 0, 191, 56}, {"Lu", 187, 0, 171, 36}, {"Hf", 175, 77, 194, 255},
    {"Ta", 170, 77, 166, 255}, {"W", 162, 33, 148, 214}, {"Re", 151, 38, 125, 171}, {"Os", 144, 38, 102, 150},
    {"Ir", 141, 23, 84, 135}, {"Pt", 136, 208, 208, 224}, {"Au", 136, 255, 209, 35}, {"Hg", 132, 184, 184, 208},
    {"Tl", 145, 166, 84, 77}, {"Pb", 146, 87, 89, 97}, {"Bi", 148, 158, 79, 181}, {"Po", 140, 171, 92, 0},
    {"At", 150, 117, 79, 69}, {"Rn", 150, 66, 130, 150}, {"Fr", 260, 66, 0, 102}, {"Ra", 221, 0, 125, 0},
    {"Ac", 215, 112, 171, 250}, {"Th", 206, 0, 186, 255}, {"Pa", 200, 0, 161, 255}, {"U", 196, 0, 143, 255},
    {"Np", 190, 0, 128, 255}, {"Pu", 187, 0, 107, 255}, {"Am", 180, 84, 92, 242}, {"Cm", 169, 120, 92, 227},
};

// The base colours of the default sprite sheet (assets/make_ball_sheet.cpp,
// as assets/ball.dat lists them), by colour code.
constexpr uint8_t kSheet[16][3] = {
    {204, 204, 209}, {230, 31, 31},  {38, 191, 51},   {51, 89, 242},   {242, 217, 26},  {217, 51, 217},
    {26, 217, 217},  {250, 140, 26}, {128, 64, 204},  {153, 242, 64},  {89, 179, 255},  {255, 153, 191},
    {153, 97, 46},   {51, 128, 115}, {255, 242, 179}, {115, 115, 128},
};

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

struct Lab {
  double l, a, b;
};

// sRGB (D65) to CIE L*a*b*.
Lab ToLab(uint8_t r8, uint8_t g8, uint8_t b8) {
  auto linear = [](uint8_t v) {
    const double c = v / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  const double r = linear(r8), g = linear(g8), b = linear(b8);
  const double x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047;
  const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  const double z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883;
  auto f = [](double t) {
    constexpr double d = 6.0 / 29.0;
    return t > d * d * d ? std::cbrt(t) : t / (3 * d * d) + 4.0 / 29.0;
  };
  const double fx = f(x), fy = f(y), fz = f(z);
  return {116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
}

}  // namespace

const Element* FindElement(std::string_view symbol, bool anyCase) {
  if (symbol.empty() || symbol.size() > 2) return nullptr;
  for (const Element& e : kElements) {
    const std::string_view s = e.symbol;
    if (s.size() != symbol.size()) continue;
    bool same = true;
    for (size_t i = 0; i < s.size() && same; ++i)
      same = anyCase ? Lower(s[i]) == Lower(symbol[i]) : s[i] == symbol[i];
    if (same) return &e;
  }
  return nullptr;
}

int NearestSheetColor(uint8_t r, uint8_t g, uint8_t b, const bool taken[16]) {
  const Lab want = ToLab(r, g, b);
  bool anyFree = false;
  for (int k = 0; k < 16; ++k) anyFree = anyFree || taken == nullptr || !taken[k];
  int best = 0;
  double bestDistance = INFINITY;
  for (int k = 0; k < 16; ++k) {
    if (anyFree && taken != nullptr && taken[k]) continue;
    const Lab c = ToLab(kSheet[k][0], kSheet[k][1], kSheet[k][2]);
    const double d = (c.l - want.l) * (c.l - want.l) + (c.a - want.a) * (c.a - want.a) + (c.b - want.b) * (c.b - want.b);
    if (d < bestDistance) {
      bestDistance = d;
      best = k;
    }
  }
  return best;
}

}  // namespace qzconv
