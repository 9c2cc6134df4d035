// The parts of a file name the viewer looks at: its folder, its name, its
// extension.
#pragma once

#include <string>

namespace orbvue {

// Folder part of a path, with its closing separator ("" for a bare name).
std::string FolderOf(const std::string& path);
// File name without its folder.
std::string NameOf(const std::string& path);
// The extension of the file name, with its ".", in lower case (ASCII
// letters only): ".png" for "A.PNG", "" for "folder.d/name".
std::string LowerExtension(const std::string& path);
// The path without a last ".gz" or ".zst" (any case): the name of what a
// compressed file holds.
std::string WithoutCompressionSuffix(const std::string& path);

}  // namespace orbvue
