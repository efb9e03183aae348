// extract/extractor.h
//
// Text of a stored file for the search index: plain text is read as it is, Office documents
// are converted by the external tool (run as: tool "text" <file>), everything else is skipped.
//
// Thread-safety: Extract may run on several threads at once; the extractor is immutable.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/error.h"

namespace hamlo::extract {

// Returned (compare with is()) when a file is not to be extracted at all: images, files over
// the size limit, extensions we do not read.
extern const Error ErrSkipped;

inline constexpr int64_t kMaxExtractBytes = 10 * 1024 * 1024;

// A hung tool must not stall its queue forever; a real conversion of a 10 MiB file takes
// seconds, so this only ever ends a tool that is stuck.
inline constexpr std::chrono::seconds kToolTimeout{120};

// The lower-cased extension of a path, dot included ("" without one).
std::string LowerExtension(std::string_view path);
bool IsImageExtension(std::string_view lowerExtension);

class Extractor {
 public:
  explicit Extractor(std::string oxidePath, std::chrono::milliseconds toolTimeout = kToolTimeout)
      : oxidePath_(std::move(oxidePath)), toolTimeout_(toolTimeout) {}

  // `kind` is "image" or "file".
  Result<std::string> Extract(const std::filesystem::path& absPath, std::string_view kind) const;

  const std::string& oxidePath() const { return oxidePath_; }

 private:
  std::string oxidePath_;
  std::chrono::milliseconds toolTimeout_;
};

}  // namespace hamlo::extract
