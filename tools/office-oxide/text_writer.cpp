/*
 * Collects text in a pending line and moves it to the output in flushLine, which trims trailing
 * blanks and drops empty lines. The cell depth decides what the end of a paragraph means: a flush
 * outside cells, a requested space inside one.
 */
#include "text_writer.h"

#include "encoding.h"
#include "errors.h"

namespace hamlo::oxide {

void TextWriter::Text(std::string_view utf8) {
  // A piece that does not fit is refused whole, and full_ stays set so that shorter text cannot
  // follow the gap.
  if (full_ || out_.size() + line_.size() + utf8.size() > maxBytes_) {
    full_ = true;
    return;
  }
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c == '\n' || c == '\r') {
      LineBreak();
      continue;
    }
    if (c < 0x20 && c != '\t') continue;
    if (c == 0x7F) continue;
    // C1 controls (U+0080..U+009F) come from unmapped 8-bit characters; they are not text.
    if (c == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) < 0xA0 &&
        static_cast<unsigned char>(utf8[i + 1]) >= 0x80) {
      ++i;
      continue;
    }
    if (pendingSpace_) {
      line_ += ' ';
      pendingSpace_ = false;
    }
    line_ += static_cast<char>(c);
  }
}

void TextWriter::EndParagraph() {
  if (cellDepth_ == 0) {
    flushLine();
    return;
  }
  // The space is held back until more text arrives, so a cell's last paragraph leaves none behind.
  if (!line_.empty() && line_.back() != '\t' && line_.back() != ' ') pendingSpace_ = true;
}

void TextWriter::BeginCell() {
  if (cellDepth_ > 0) EndParagraph();
  ++cellDepth_;
}

void TextWriter::EndCell() {
  if (cellDepth_ == 0) return;
  pendingSpace_ = false;
  // Closing the outermost cell adds the separator; a nested one ends like a paragraph and adds no
  // column.
  if (--cellDepth_ == 0) {
    line_ += '\t';
  } else {
    EndParagraph();
  }
}

void TextWriter::EndRow() {
  if (cellDepth_ > 0) {
    EndParagraph();
    return;
  }
  flushLine();
}

void TextWriter::Section() {
  // A cell left open must not carry over into the next section.
  cellDepth_ = 0;
  flushLine();
  if (!out_.empty() && !out_.ends_with("\n\n")) out_ += '\n';
}

std::string TextWriter::Take() {
  cellDepth_ = 0;
  flushLine();
  while (out_.ends_with("\n\n")) out_.pop_back();
  std::string text = SanitizeUtf8(out_);
  out_.clear();
  return text;
}

Result<std::string> TextWriter::Finish() {
  if (full_) return Fail(LimitError("text longer than the limit"));
  return Take();
}

void TextWriter::flushLine() {
  pendingSpace_ = false;
  while (!line_.empty() && (line_.back() == ' ' || line_.back() == '\t')) line_.pop_back();
  if (line_.empty()) return;
  out_ += line_;
  out_ += '\n';
  line_.clear();
}

}  // namespace hamlo::oxide
