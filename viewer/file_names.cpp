/*
 * Splits paths at the last slash and examines their extensions, working on the text alone without
 * looking at the disk.
 */
#include "file_names.h"

#include <filesystem>

namespace orbvue {

// Keeps the slash, so FolderOf plus NameOf gives the path back.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string NameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string LowerExtension(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

std::string WithoutCompressionSuffix(const std::string& path) {
  const std::string ext = LowerExtension(path);
  // The suffix matches in any case, but the cut is made in the original text: "Run.QZ.GZ" becomes
  // "Run.QZ".
  const bool compressed = (ext == ".gz" || ext == ".zst") && NameOf(path).size() > ext.size();
  return compressed ? path.substr(0, path.size() - ext.size()) : path;
}

}  // namespace orbvue
