#include "ball_colors.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "mainunit.h"
#include "plain_file.h"

namespace orbvue {

bool ReadColorFile(const std::string& path, std::array<uint32_t, 16>& colors) {
  // Only a plain file: a folder, pipe or device of that name is no colour
  // file. 16 entries fit in far less; the rest of a large file is never read.
  std::string text;
  const qz::PlainFileResult r = qz::ReadPlainFile(path, 64 * 1024, text);
  if (r != qz::PlainFileResult::Read && r != qz::PlainFileResult::Cut) return false;
  const char* p = text.c_str();
  auto number = [&p](long& v) {
    char* end = nullptr;
    v = std::strtol(p, &end, 10);  // skips leading white space
    if (end == p) return false;
    p = end;
    return true;
  };
  for (int k = 0; k < 16; ++k) {
    long r, g, b;
    if (!number(r) || *p != ',') break;
    ++p;
    if (!number(g) || *p != ',') break;
    ++p;
    if (!number(b)) break;
    auto c = [](long v) { return static_cast<uint32_t>(std::clamp(v, 0L, 255L)); };
    colors[k] = Rgb(c(r), c(g), c(b));
  }
  return true;
}

std::array<uint32_t, 16> BallColorTable(TMainForm& form, bool colorBalls) {
  std::array<uint32_t, 16> colors;
  colors.fill(Rgb(255, 255, 255));
  if (!colorBalls) return colors;
  if (ReadColorFile(FolderOf(form.Traj.FileName) + "ball.dat", colors)) return colors;
  if (ReadColorFile(form.ProgramDir + "ball.dat", colors)) return colors;
  if (!form.ShareDir.empty() && ReadColorFile(form.ShareDir + "ball.dat", colors)) return colors;
  form.host.Message("\"ball.dat\" is not found!", kMessageTitle, MessageIcon::Exclamation);
  return colors;
}

}  // namespace orbvue
