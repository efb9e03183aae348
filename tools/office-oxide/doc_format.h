// office-oxide/doc_format.h
//
// The structures of a Word 97-2003 binary document that text extraction needs: the File
// Information Block (where everything is), the piece table (which bytes hold which characters)
// and the formatted-disk-page indexes of paragraph and character properties (which paragraph is
// a table cell or a row end, which run is a deleted revision). Offsets are checked against the
// streams; nothing here trusts a count or an offset read from the file.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "read_limits.h"
#include "util/error.h"

namespace hamlo::oxide {

struct Fib {
  bool encrypted = false;
  bool table1 = false;  // the table stream is "1Table" rather than "0Table"
  // Character counts of the stories, in the order they follow each other in the text.
  uint32_t ccpText = 0, ccpFtn = 0, ccpHdd = 0, ccpMcr = 0, ccpAtn = 0, ccpEdn = 0, ccpTxbx = 0,
           ccpHdrTxbx = 0;
  uint32_t fcClx = 0, lcbClx = 0;
  uint32_t fcPlcfHdd = 0, lcbPlcfHdd = 0;
  uint32_t fcPlcfBteChpx = 0, lcbPlcfBteChpx = 0;
  uint32_t fcPlcfBtePapx = 0, lcbPlcfBtePapx = 0;
};

// Fails with ErrEncrypted, an unsupported error for Word 95 and older, or a corrupt error.
Result<Fib> ParseFib(std::string_view wordDocument);

struct Piece {
  uint32_t cpStart = 0, cpEnd = 0;
  uint32_t offset = 0;      // byte offset of the piece's first character in WordDocument
  bool compressed = false;  // one byte a character (Windows-1252) instead of UTF-16LE
};

// The pieces in character-position order, each checked to lie inside `wordDocument`.
Result<std::vector<Piece>> ParsePieceTable(std::string_view table, const Fib& fib,
                                           std::string_view wordDocument, const Limits& limits);

// Looks up the property run that covers a byte offset of WordDocument. Built from a bin table
// (PlcBtePapx or PlcBteChpx) in the table stream; an empty or broken one finds nothing.
class PropertyIndex {
 public:
  enum class Kind { kParagraph, kCharacter };

  PropertyIndex(Kind kind, std::string_view wordDocument, std::string_view table, uint32_t fc,
                uint32_t lcb, const Limits& limits);

  struct Run {
    uint32_t start = 0, end = 0;  // byte offsets in WordDocument; empty when nothing was found
    std::string_view sprms;       // the run's property modifiers
  };
  Run Find(uint32_t offset) const;

 private:
  Kind kind_;
  std::string_view wordDocument_;
  std::vector<uint32_t> fcs_;    // n+1 boundaries
  std::vector<uint32_t> pages_;  // n page numbers
};

// The operand of the first property modifier `sprm` in a list.
std::optional<std::string_view> FindSprm(std::string_view sprms, uint16_t sprm);

}  // namespace hamlo::oxide
