// 24-bit Windows bitmap files of a picture.
#pragma once

#include <QImage>

#include <cstdint>
#include <string>
#include <vector>

namespace orbvue {

// The picture of a BMP file of the common layout: 24 bits a pixel, no
// compression, rows bottom-up or top-down, as RGB32. Any other layout, or a
// file too short for its rows, gives a null image: the toolkit's decoder
// takes those, but it loads every image plugin on the way.
QImage DecodeBmp24(const uint8_t* data, size_t size);

// Writes a 24-bit bottom-up BMP of `image` to `path`; on failure `error`
// names the file and the reason.
bool WriteBmp24(const QImage& image, const std::string& path, std::string& error);
// The same, its rows encoded a block at a time into `block`, which is kept
// for the next picture.
bool WriteBmp24(const QImage& image, const std::string& path, std::string& error, std::vector<uint8_t>& block);

// Writes bytes to a file (created or replaced); on failure `error` says why,
// and no file of that name is left that was not there before (an older one
// stays as it was).
bool WriteFileBytes(const std::string& path, const void* data, size_t size, std::string& error);

}  // namespace orbvue
