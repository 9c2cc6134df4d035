// libFuzzer target: arbitrary bytes as a sprite sheet file. The decoder of
// the common BMP layout either refuses the bytes (the toolkit's decoder
// takes them then) or gives the very picture the toolkit's BMP decoder gives.

#include <QImage>

#include <cstddef>
#include <cstdint>

#include "export/bmp.h"
#include "viewer_fuzz.h"

using fuzzing::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)fuzzing::Setup();
  const QImage ours = orbvue::DecodeBmp24(data, size);
  if (ours.isNull()) return 0;
  Check(ours.format() == QImage::Format_RGB32, "the picture is RGB32");
  QImage theirs;
  Check(theirs.loadFromData(data, static_cast<int>(size), "BMP"), "the toolkit reads what is decoded here");
  Check(theirs.convertToFormat(QImage::Format_RGB32) == ours, "both decoders give the same pixels");
  return 0;
}
