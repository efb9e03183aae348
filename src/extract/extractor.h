// extract/extractor.h
//
// Text of a stored file for the search index: plain text is read as it is, Office documents
// are converted by the Office tool (run as: tool "text" <file>), PDFs and pictures by the media
// tool (media-text "text" <pdf>, media-text "ocr" <picture>), everything else is skipped. With no
// media tool (the Windows build has none) PDFs and pictures are skipped too.
//
// Thread-safety: Extract may run on several threads at once; the paths never change. Media tool
// runs take turns: recognition fills a core for seconds, and the extraction queues must never
// run two at once beside the user's typing.
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "util/error.h"

namespace hamlo::extract {

// Returned (compare with is()) when a file is not to be extracted at all: images, files over
// the size limit, extensions we do not read.
extern const Error ErrSkipped;

inline constexpr int64_t kMaxExtractBytes = 10 * 1024 * 1024;
// PDFs and pictures are read by the media tool, which bounds its own memory and output: a
// scanned contract or a phone photo is often larger than the text limit above.
inline constexpr int64_t kMaxMediaBytes = 64 * 1024 * 1024;

// A hung tool must not stall its queue forever; a real conversion of a 10 MiB file takes
// seconds, so this only ever ends a tool that is stuck.
inline constexpr std::chrono::seconds kToolTimeout{120};

// The lower-cased extension of a path, dot included ("" without one).
std::string LowerExtension(std::string_view path);
bool IsImageExtension(std::string_view lowerExtension);
// Whether the media tool would read this file (a PDF or a picture), given the job's kind.
bool IsMediaFile(std::string_view lowerExtension, std::string_view kind);

class Extractor {
 public:
  explicit Extractor(std::string oxidePath, std::chrono::milliseconds toolTimeout = kToolTimeout)
      : Extractor(std::move(oxidePath), "", toolTimeout) {}
  // An empty media tool path skips PDFs and pictures.
  Extractor(std::string oxidePath, std::string mediaTextPath,
            std::chrono::milliseconds toolTimeout = kToolTimeout)
      : oxidePath_(std::move(oxidePath)),
        mediaTextPath_(std::move(mediaTextPath)),
        toolTimeout_(toolTimeout) {}

  // `kind` is "image" or "file". A picture is recognised whichever the kind says.
  Result<std::string> Extract(const std::filesystem::path& absPath, std::string_view kind) const;

  const std::string& mediaTextPath() const { return mediaTextPath_; }
  // Whether Extract hands this file to the media tool: a PDF or a picture, and a tool to read it.
  bool UsesMediaTool(std::string_view path, std::string_view kind) const {
    return !mediaTextPath_.empty() && IsMediaFile(LowerExtension(path), kind);
  }

 private:
  Result<std::string> runMediaTool(std::string_view command,
                                   const std::filesystem::path& absPath) const;

  std::string oxidePath_;
  std::string mediaTextPath_;
  std::chrono::milliseconds toolTimeout_;
  // Both queues hold this one extractor, so their media tool runs wait their turn here.
  mutable std::mutex mediaTurn_;
};

}  // namespace hamlo::extract
