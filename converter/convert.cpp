#include "convert.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "bonds.h"
#include "input_kind.h"
#include "options.h"
#include "qz_version.h"
#include "rounding.h"
#include "trajectory.h"

namespace qzconv {

namespace {

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

std::string Format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char small[512];
  va_list copy;
  va_copy(copy, ap);
  const int n = std::vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  std::string s;
  if (n < 0) {
    s = fmt;
  } else if (static_cast<size_t>(n) < sizeof small) {
    s.assign(small, static_cast<size_t>(n));
  } else {
    s.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(s.data(), s.size(), fmt, ap);
    s.resize(static_cast<size_t>(n));
  }
  va_end(ap);
  return s;
}

constexpr const char* kUsage =
    "usage: qzconv INPUT OUTPUT.qz\n"
    "Converts a simulation's text output (nine header numbers, then x y z of every atom of\n"
    "every scene) into a trajectory file for Orbvue.\n";

constexpr uint64_t kMaxCount = 65535;   // 16-bit counts of format 01
constexpr uint64_t kMaxAtoms = 32767;   // so that 2 x atoms bond slots fit 16 bits
constexpr double kMaxBoxLength = 655.34;  // wrapped coordinates x 100 fit 16 bits

const char* const kHeaderNames[9] = {"the first number", "N1 (group-1 atoms)", "N2 (group-2 atoms)",
                                     "S (scenes)",       "Lx",                 "Ly",
                                     "Lz",               "T0",                 "dT"};

}  // namespace

void StdConsole::Out(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void StdConsole::Err(std::string_view text) {
  std::fflush(stdout);  // keeps the two streams in order on a terminal
  std::fwrite(text.data(), 1, text.size(), stderr);
}

bool ReadInputHeader(Scanner& scanner, const std::string& inputName, InputHeader& h, std::string& error) {
  uint64_t* counts[4] = {&h.unused, &h.n1, &h.n2, &h.scenes};
  double* reals[5] = {&h.lx, &h.ly, &h.lz, &h.t0, &h.dt};
  for (int k = 0; k < 9; ++k) {
    std::string_view token;
    if (!scanner.Next(token)) {
      error = scanner.readError().empty()
                  ? Format("%s: the header ends after %d of its nine numbers", inputName.c_str(), k)
                  : Format("error reading %s: %s", inputName.c_str(), scanner.readError().c_str());
      return false;
    }
    const bool ok = k < 4 ? ParseUnsigned(token, *counts[k]) : ParseReal(token, *reals[k - 4]);
    if (!ok) {
      error = Format("%s, line %llu: header number %d, %s, must be %s, not '%s'", inputName.c_str(),
                     static_cast<unsigned long long>(scanner.line()), k + 1, kHeaderNames[k],
                     k < 4 ? "an unsigned integer" : "a finite real number", Printable(token).c_str());
      return false;
    }
  }
  const uint64_t* limited[3] = {&h.n1, &h.n2, &h.scenes};
  for (int k = 0; k < 3; ++k) {
    if (*limited[k] > kMaxCount) {
      error = Format("%s: %s = %llu exceeds %llu, the most a trajectory can hold", inputName.c_str(),
                     kHeaderNames[k + 1], static_cast<unsigned long long>(*limited[k]),
                     static_cast<unsigned long long>(kMaxCount));
      return false;
    }
  }
  if (h.n1 + h.n2 > kMaxAtoms) {
    error = Format("%s: N1 + N2 = %llu atoms exceed %llu, the most a trajectory can hold", inputName.c_str(),
                   static_cast<unsigned long long>(h.n1 + h.n2), static_cast<unsigned long long>(kMaxAtoms));
    return false;
  }
  for (int k = 0; k < 3; ++k) {
    const double L = *reals[k];
    if (!(L > 0 && L <= kMaxBoxLength)) {
      error = Format("%s: box length %s = %.17g must be above 0 and at most 655.34", inputName.c_str(),
                     kHeaderNames[k + 4], L);
      return false;
    }
  }
  return true;
}

int Convert(InputStream& input, const std::string& inputName, const OutputOpener& openOutput,
            const std::string& outputName, Console& console, size_t inputBufferBytes) {
  Scanner scanner(input, inputBufferBytes);
  InputHeader h;
  std::string error;
  if (!ReadInputHeader(scanner, inputName, h, error)) {
    console.Err("qzconv: " + error + "; nothing was written\n");
    return kExitFailed;
  }
  console.Out(Format("Total %u data\n", static_cast<unsigned>(h.scenes)));

  std::unique_ptr<qz::ByteSink> out = openOutput(error);
  if (!out) {
    console.Err(Format("qzconv: cannot create %s: %s\n", outputName.c_str(), error.c_str()));
    return kExitFailed;
  }
  auto writeFailed = [&]() {
    out->Finish();
    console.Err(Format("qzconv: cannot write %s: %s\n", outputName.c_str(), out->error().c_str()));
    return kExitFailed;
  };

  const int n1 = static_cast<int>(h.n1);
  const int n2 = static_cast<int>(h.n2);
  const int n = n1 + n2;
  const int capacity = 2 * n;

  qz::TrajectoryHeader th;
  th.Format01 = true;
  th.MolType = 0;
  th.MolTotal = n;
  th.BondTotal = capacity;
  th.SceneCount = static_cast<int32_t>(h.scenes);
  th.XMin = -h.lx / 2;
  th.XMax = h.lx / 2;
  th.YMin = -h.ly / 2;
  th.YMax = h.ly / 2;
  th.ZMin = -h.lz / 2;
  th.ZMax = h.lz / 2;
  th.StartTime = h.t0;
  th.SceneTime = h.dt;
  uint8_t headerBytes[qz::kHeaderBytes01];
  qz::EncodeHeader01(th, headerBytes);
  if (!out->Write(headerBytes, sizeof headerBytes)) return writeFailed();

  // Working buffers, once per run.
  std::vector<uint8_t> sceneBytes(static_cast<size_t>(8) * n);
  for (int i = 0; i < n; ++i) qz::PutF64(sceneBytes.data() + 8 * i, i < n1 ? 1.0 : 2.0);
  if (!out->Write(sceneBytes.data(), sceneBytes.size())) return writeFailed();
  sceneBytes.assign(static_cast<size_t>(qz::kAtomBytes01 * n + qz::kBondBytes01 * capacity), 0);
  std::vector<int32_t> xs(n), ys(n), zs(n);
  std::vector<uint8_t> colors(n, 0);
  std::vector<Bond> bonds(capacity);
  BondFinder finder(n1, n2, h.lx, h.ly, h.lz);
  const double box[3] = {h.lx, h.ly, h.lz};
  int32_t* axes[3] = {nullptr, nullptr, nullptr};

  for (uint64_t s = 1; s <= h.scenes; ++s) {
    if (s % 100 == 0) console.Out(Format("step %d\n", static_cast<int>(s)));
    const int complete = static_cast<int>(s - 1);
    for (int i = 0; i < n; ++i) {
      axes[0] = &xs[i];
      axes[1] = &ys[i];
      axes[2] = &zs[i];
      for (int a = 0; a < 3; ++a) {
        std::string_view token;
        double v = 0;
        bool ended = false;
        if (!scanner.Next(token)) {
          ended = true;
        } else if (!ParseReal(token, v)) {
          // A cut-off last number is a simulation still writing: the input
          // simply ends there.
          if (!scanner.OnlySpaceLeft()) {
            out->Finish();
            console.Err(Format("qzconv: %s, line %llu: '%s' is not a number (scene %d, atom %d); "
                               "the %d complete scenes before it were written\n",
                               inputName.c_str(), static_cast<unsigned long long>(scanner.line()),
                               Printable(token).c_str(), static_cast<int>(s), i + 1, complete));
            return kExitFailed;
          }
          ended = true;
        }
        if (ended) {
          if (!scanner.readError().empty()) {
            out->Finish();
            console.Err(Format("qzconv: error reading %s: %s\n", inputName.c_str(), scanner.readError().c_str()));
            return kExitFailed;
          }
          console.Out("This calculation has not finished yet!\n");
          if (!out->Finish()) return writeFailed();
          return kExitOk;
        }
        const double hundredths = RoundHalfDown(WrapIntoBox(v, box[a]) * 100);
        // Only a coordinate too large for the wrap's precision lands here.
        if (!(hundredths >= -32768 && hundredths <= 32767)) {
          out->Finish();
          console.Err(Format("qzconv: %s, line %llu: coordinate %s cannot be wrapped into the box "
                             "(scene %d, atom %d); the %d complete scenes before it were written\n",
                             inputName.c_str(), static_cast<unsigned long long>(scanner.line()),
                             Printable(token).c_str(), static_cast<int>(s), i + 1, complete));
          return kExitFailed;
        }
        *axes[a] = static_cast<int32_t>(hundredths);
      }
    }

    const SceneCoords coords{xs.data(), ys.data(), zs.data(), n1, n2};
    const int64_t found = finder.Find(coords, bonds.data(), capacity, colors.data());
    if (found > capacity) {
      console.Out(Format("Bond number exceeded the limit. (count=%d\n", static_cast<int>(found)));
      if (!out->Finish()) return writeFailed();
      return kExitFailed;
    }

    uint8_t* p = sceneBytes.data();
    for (int i = 0; i < n; ++i, p += qz::kAtomBytes01)
      qz::EncodeAtom01(p, colors[i], static_cast<int16_t>(xs[i]), static_cast<int16_t>(ys[i]),
                       static_cast<int16_t>(zs[i]));
    for (int k = 0; k < capacity; ++k, p += qz::kBondBytes01)
      qz::EncodeBond01(p, bonds[k].code, static_cast<uint16_t>(bonds[k].atom1), static_cast<uint16_t>(bonds[k].atom2));
    if (!out->Write(sceneBytes.data(), sceneBytes.size())) return writeFailed();
  }
  if (!out->Finish()) return writeFailed();
  return kExitOk;
}

int RunQzconv(const std::vector<std::string>& args, Console& console) {
  static constexpr qz::cli::Option kOptions[] = {
      {.name = "help", .shortName = 'h', .help = "print this help and exit"},
      {.name = "version", .help = "print the version and exit"},
  };
  const std::string usage = std::string(kUsage) + "\nOptions:\n" + qz::cli::OptionsHelp(kOptions);
  qz::cli::Parsed parsed;
  std::string error;
  const std::vector<std::string> rest(args.begin() + (args.empty() ? 0 : 1), args.end());
  if (!qz::cli::Parse(kOptions, rest, 1, parsed, error)) {
    console.Err("qzconv: " + error + "\n" + usage);
    return kExitUsage;
  }
  if (parsed.Has("help")) {
    console.Out(usage);
    return kExitOk;
  }
  if (parsed.Has("version")) {
    console.Out("qzconv (Orbvue) " QZ_VERSION "\n");
    return kExitOk;
  }
  if (parsed.positionals.size() != 2) {
    console.Err(usage);
    return kExitUsage;
  }
  const std::string& inName = parsed.positionals[0];
  const std::string& outName = parsed.positionals[1];

  int fd;
  do {
    fd = ::open(inName.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  struct stat inStat {};
  int openErr = fd < 0 ? errno : 0;
  if (fd >= 0 && ::fstat(fd, &inStat) == 0 && S_ISDIR(inStat.st_mode)) openErr = EISDIR;
  if (openErr != 0) {
    if (fd >= 0) ::close(fd);
    console.Out(Format("file access failed for %s\n", inName.c_str()));
    console.Err(Format("qzconv: cannot read %s: %s\n", inName.c_str(), std::strerror(openErr)));
    return kExitFailed;
  }
  console.Out(Format("file access succeeded for %s\n", inName.c_str()));

  // A trajectory given as the input would fail on its first header number;
  // say what it is instead.
  if (S_ISREG(inStat.st_mode)) {
    char head[qz::kMagicBytes];
    const ssize_t got = ::pread(fd, head, sizeof head, 0);
    if (got > 0 && qz::SniffInput(std::string_view(head, static_cast<size_t>(got))) == qz::InputKind::Trajectory) {
      ::close(fd);
      console.Err(Format("qzconv: %s is already a trajectory (.qz): open it with orbvue; nothing was written\n",
                         inName.c_str()));
      return kExitFailed;
    }
  }

  // Creating the output would empty the input it is still reading.
  struct stat outStat {};
  if (::stat(outName.c_str(), &outStat) == 0 && outStat.st_dev == inStat.st_dev && outStat.st_ino == inStat.st_ino) {
    ::close(fd);
    console.Err(Format("qzconv: %s and %s are the same file; nothing was written\n", inName.c_str(), outName.c_str()));
    return kExitFailed;
  }

  FdInput input(fd);
  const int status = Convert(
      input, inName, [&](std::string& error) -> std::unique_ptr<qz::ByteSink> { return qz::FileSink::Create(outName, error); },
      outName, console);
  ::close(fd);
  return status;
}

}  // namespace qzconv
