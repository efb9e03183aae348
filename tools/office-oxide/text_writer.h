// office-oxide/text_writer.h
//
// Lays extracted text out the one way every reader shares: a paragraph per line, table cells
// separated by tabs and rows by line feeds, blank lines between sections (sheets, slides, the
// body and its notes). Empty paragraphs and rows are dropped, trailing blanks trimmed. Inside a
// table cell a paragraph or line break becomes a space, so one row stays one line; a table
// nested in a cell is flattened the same way.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "util/error.h"

namespace hamlo::oxide {

class TextWriter {
 public:
  // Past `maxBytes` of text the writer drops what it is given and full() turns true.
  explicit TextWriter(uint64_t maxBytes = std::numeric_limits<uint64_t>::max())
      : maxBytes_(maxBytes) {}

  // UTF-8 text of the current paragraph. '\n' and '\r' break the line; other control
  // characters except the tab are dropped.
  void Text(std::string_view utf8);
  void EndParagraph();
  void LineBreak() { EndParagraph(); }

  void BeginCell();
  void EndCell();
  void EndRow();

  // Ends the current line and leaves one blank line before whatever comes next.
  void Section();

  // The text so far, valid UTF-8 ending in one line feed (or empty); the writer is left empty.
  std::string Take();
  // Take(), or a limit error when the text did not fit.
  Result<std::string> Finish();

  bool full() const { return full_; }

 private:
  void flushLine();

  std::string out_;
  std::string line_;
  int cellDepth_ = 0;
  bool pendingSpace_ = false;
  uint64_t maxBytes_;
  bool full_ = false;
};

}  // namespace hamlo::oxide
