/*
 * Turns the binary records of a presentation into plain text. The current-user stream gives the
 * offset of the newest edit; readPersistDirectory follows the edits from there and builds the map
 * from object id to stream offset, through which persistRecord then finds the document, slides and
 * notes. Read gathers the slide and notes lists first, then writes each slide's drawing, its
 * leftover list text and its notes page. A shape holds its text directly or refers by index to
 * text in the slide list, and readShape joins the two. The record and copy counters run across the
 * whole read, so their limits apply to the file rather than to one list.
 */
#include "ppt.h"

#include <algorithm>
#include <map>
#include <vector>

#include <fmt/format.h>

#include "bytes.h"
#include "encoding.h"
#include "errors.h"
#include "text_writer.h"

namespace hamlo::oxide {
namespace {

// The underlying type matches the 16-bit type field of a record header, so these compare directly
// with Record::type.
enum : uint16_t {
  kDocument = 0x03E8,
  kSlide = 0x03EE,
  kSlideAtom = 0x03EF,
  kNotes = 0x03F0,
  kSlidePersistAtom = 0x03F3,
  kPpDrawing = 0x040C,
  kPlaceholderAtom = 0x0BC3,
  kOutlineTextRefAtom = 0x0F9E,
  kTextCharsAtom = 0x0FA0,
  kTextBytesAtom = 0x0FA8,
  kSlideListWithText = 0x0FF0,
  kUserEditAtom = 0x0FF5,
  kPersistDirectoryAtom = 0x1772,
  kDgContainer = 0xF002,
  kSpgrContainer = 0xF003,
  kSpContainer = 0xF004,
  kOpt = 0xF00B,
  kClientTextbox = 0xF00D,
  kChildAnchor = 0xF00F,
  kClientAnchor = 0xF010,
  kClientData = 0xF011,
  kTertiaryOpt = 0xF122,
};

constexpr uint32_t kEncryptedToken = 0xF3D1C4DF;
// Instance numbers that tell the slide list containers of the document apart; Read passes over
// other instances.
constexpr uint16_t kSlidesList = 0;
constexpr uint16_t kNotesList = 2;
// The shape property that marks a group as a table.
constexpr uint16_t kTablePropertiesId = 0x039F;

// Placeholders whose text repeats on every page: date, slide number, footer, header.
constexpr uint8_t kPlaceholderDate = 0x07;
constexpr uint8_t kPlaceholderSlideNumber = 0x08;
constexpr uint8_t kPlaceholderFooter = 0x09;
constexpr uint8_t kPlaceholderHeader = 0x0A;

// One record: the fields of its 8-byte header and a view of its body. The view points into the
// reader's stream, so a Record must not outlive that. Version 0xF marks a body that is itself a
// list of records.
struct Record {
  uint16_t version = 0;
  uint16_t instance = 0;
  uint16_t type = 0;
  std::string_view body;
  bool container() const { return version == 0xF; }
};

// The records in `data` one after the other; a record running past the end ends the list.
class RecordList {
 public:
  // The counter is held by reference, so nested lists sharing one add up to a single total.
  RecordList(std::string_view data, uint64_t& counter, uint64_t max)
      : data_(data), counter_(counter), max_(max) {}

  // False stands for the end, a truncated record and a spent limit alike; a caller that has to
  // report the limit compares the counter with it afterwards, as Read does.
  bool Next(Record& r) {
    if (pos_ + 8 > data_.size() || ++counter_ > max_) return false;
    const uint16_t verInst = LoadU16(data_.data() + pos_);
    // The low 4 bits are the version, the upper 12 the instance: 0x002F gives version 0xF, a
    // container, and instance 2, which on a slide list means notes.
    r.version = verInst & 0xF;
    r.instance = verInst >> 4;
    r.type = LoadU16(data_.data() + pos_ + 2);
    const uint32_t length = LoadU32(data_.data() + pos_ + 4);
    // The check above guarantees pos_ + 8 fits, so this subtraction cannot wrap, whereas adding an
    // untrusted length to pos_ could where size_t has 32 bits.
    if (length > data_.size() - pos_ - 8) return false;
    r.body = data_.substr(pos_ + 8, length);
    pos_ += 8 + length;
    return true;
  }

 private:
  std::string_view data_;
  size_t pos_ = 0;
  uint64_t& counter_;
  uint64_t max_;
};

// Decodes either text atom to UTF-8: one holds UTF-16LE, the other one byte per character, with
// the byte as the code point, so 0xE9 becomes U+00E9.
std::string atomText(const Record& r) {
  std::string text;
  if (r.type == kTextCharsAtom) {
    AppendUtf16Le(text, r.body);
  } else {
    // Without the cast a byte above 0x7F would be negative where char is signed and turn into a
    // huge code point.
    for (char c : r.body) AppendCodePoint(text, static_cast<uint8_t>(c));
  }
  // Replacing single bytes is sound here because multi-byte UTF-8 sequences contain no byte below
  // 0x80.
  for (char& c : text) {
    if (c == '\r' || c == '\x0B') c = '\n';
  }
  return text;
}

// An entry of the slide list or the notes list. persistId leads to the object through the persist
// directory; for a notes entry, slideId is the number a slide atom uses to name its notes page.
struct SlideEntry {
  uint32_t persistId = 0;
  uint32_t slideId = 0;
  std::vector<std::string> texts;  // from the slide list, addressed by OutlineTextRefAtom
};

// The stream and limits are not copied and must outlive the reader. The map and counters fill up
// during Read and are not reset, so one instance serves one call.
class PptReader {
 public:
  PptReader(std::string_view stream, const Limits& limits) : stream_(stream), limits_(limits) {}

  Result<std::string> Read(std::string_view currentUser) {
    Cursor cu(currentUser, 8);
    cu.U32();  // size
    const uint32_t token = cu.U32();
    const uint32_t editOffset = cu.U32();
    if (!cu.ok()) return Fail(CorruptError("ppt: bad current user"));
    if (token == kEncryptedToken) return Fail(ErrEncrypted);
    // Has to come before any persistRecord call: it fills persist_ and docPersistId_.
    if (auto status = readPersistDirectory(editOffset); !status) return Fail(status.error());

    auto document = persistRecord(docPersistId_, kDocument);
    if (!document) return Fail(document.error());
    std::vector<SlideEntry> slides;
    std::map<uint32_t, uint32_t> notesById;  // notes id → persist id
    RecordList children(document->body, counter_, limits_.maxRecords);
    Record child;
    while (children.Next(child)) {
      if (child.type != kSlideListWithText) continue;
      if (child.instance == kSlidesList) readSlideList(child.body, slides);
      if (child.instance == kNotesList) {
        // A separate list keeps notes pages from being written as slides. If a notes id repeats,
        // emplace keeps the first.
        std::vector<SlideEntry> notes;
        readSlideList(child.body, notes);
        for (const auto& n : notes) notesById.emplace(n.slideId, n.persistId);
      }
    }
    // A list stops quietly when the limit is spent, so without this check a cut-off slide list
    // would pass for a complete one.
    if (counter_ > limits_.maxRecords) return Fail(LimitError("ppt: too many records"));

    TextWriter out(limits_.maxOutputBytes);
    for (auto& slide : slides) {
      // One slide can be listed many times and one text referred to from many shapes; stop as
      // soon as the text outgrows the limit rather than decode the rest.
      if (out.full() || copied_ > limits_.maxOutputBytes)
        return Fail(LimitError("text longer than the limit"));
      out.Section();
      auto container = persistRecord(slide.persistId, kSlide);
      if (!container) return Fail(container.error());
      // One flag per slide-list text, set by readShape when a shape takes it; the loop after the
      // drawing writes the rest.
      std::vector<bool> used(slide.texts.size());
      uint32_t notesId = 0;
      RecordList parts(container->body, counter_, limits_.maxRecords);
      Record part;
      while (parts.Next(part)) {
        // The notes id is the 4 bytes at offset 16, hence the minimum of 20.
        if (part.type == kSlideAtom && part.body.size() >= 20)
          notesId = LoadU32(part.body.data() + 16);
        if (part.type == kPpDrawing) writeDrawing(part.body, &slide, used, false, out, 0);
      }
      // Placeholder text the drawing did not point at still belongs to the slide.
      for (size_t i = 0; i < slide.texts.size(); ++i) {
        if (!used[i]) writeText(slide.texts[i], out);
      }
      // Id 0 means no notes, and an id absent from the notes list is passed over; a listed page
      // whose object cannot be read fails the file.
      const auto notes = notesById.find(notesId);
      if (notesId != 0 && notes != notesById.end()) {
        auto notesContainer = persistRecord(notes->second, kNotes);
        if (!notesContainer) return Fail(notesContainer.error());
        RecordList notesParts(notesContainer->body, counter_, limits_.maxRecords);
        // With no slide passed, readShape ignores outline references, so this empty vector is not
        // indexed.
        std::vector<bool> none;
        while (notesParts.Next(part)) {
          if (part.type == kPpDrawing) writeDrawing(part.body, nullptr, none, true, out, 0);
        }
      }
      if (counter_ > limits_.maxRecords) return Fail(LimitError("ppt: too many records"));
    }
    return out.Finish();
  }

 private:
  // Follows the chain of edits from the newest; the newest entry for an id wins.
  Status readPersistDirectory(uint32_t offset) {
    bool newest = true;
    for (size_t edits = 0;; ++edits) {
      if (edits > limits_.maxRecords) return Fail(LimitError("ppt: too many edits"));
      auto edit = recordAt(offset, kUserEditAtom);
      if (!edit) return Fail(edit.error());
      Cursor c(edit->body);
      c.U32();  // last slide viewed
      c.U32();  // versions
      const uint32_t previous = c.U32();
      const uint32_t directory = c.U32();
      const uint32_t docPersistId = c.U32();
      c.U32();  // persist id seed
      c.U32();  // last view
      if (!c.ok()) return Fail(CorruptError("ppt: short user edit"));
      if (newest) {
        docPersistId_ = docPersistId;
        // The last field is optional; present and nonzero, it marks the file as encrypted. It is
        // read from the newest edit alone.
        if (c.remaining() >= 4 && c.U32() != 0) return Fail(ErrEncrypted);
        newest = false;
      }
      auto dir = recordAt(directory, kPersistDirectoryAtom);
      if (!dir) return Fail(dir.error());
      Cursor d(dir->body);
      while (d.remaining() >= 4) {
        const uint32_t head = d.U32();
        // Each head packs a run of ids: the low 20 bits are the first id, the high 12 the number
        // of offsets that follow. 0x00300005 covers ids 5, 6 and 7.
        const uint32_t first = head & 0xFFFFF;
        const uint32_t count = head >> 20;
        for (uint32_t i = 0; i < count && d.ok(); ++i) {
          const uint32_t at = d.U32();
          // emplace does not overwrite, which is what lets the newest offset stand while older
          // edits are read. The ok() test keeps a value from a truncated run out of the map.
          if (d.ok()) persist_.emplace(first + i, at);
        }
        if (persist_.size() > limits_.maxRecords) return Fail(LimitError("ppt: too many objects"));
      }
      // Each edit points at an older one earlier in the stream; anything else would loop.
      if (previous == 0 || previous >= offset) break;
      offset = previous;
    }
    return {};
  }

  // Reads the single record at an absolute offset and insists on its type, so a wrong offset
  // becomes an error rather than misread data. The private counter with a limit of 1 leaves the
  // shared total alone.
  Result<Record> recordAt(uint64_t offset, uint16_t type) {
    if (offset >= stream_.size()) return Fail(CorruptError("ppt: record offset out of range"));
    uint64_t counter = 0;
    RecordList list(stream_.substr(offset), counter, 1);
    Record r;
    if (!list.Next(r) || r.type != type) {
      return Fail(CorruptError(fmt::format("ppt: expected record {:#06x} at {}", type, offset)));
    }
    return r;
  }

  Result<Record> persistRecord(uint32_t id, uint16_t type) {
    const auto it = persist_.find(id);
    if (it == persist_.end()) return Fail(CorruptError(fmt::format("ppt: no object {}", id)));
    return recordAt(it->second, type);
  }

  // The list is flat: a persist atom opens an entry, and the text atoms after it belong to that
  // entry until the next one. Text ahead of the first entry is dropped. A text's position is its
  // index for outline references, so even an empty text has to be kept.
  void readSlideList(std::string_view body, std::vector<SlideEntry>& slides) {
    RecordList list(body, counter_, limits_.maxRecords);
    Record r;
    while (list.Next(r)) {
      if (r.type == kSlidePersistAtom && r.body.size() >= 16) {
        SlideEntry entry;
        entry.persistId = LoadU32(r.body.data());
        entry.slideId = LoadU32(r.body.data() + 12);
        slides.push_back(std::move(entry));
      } else if ((r.type == kTextCharsAtom || r.type == kTextBytesAtom) && !slides.empty()) {
        slides.back().texts.push_back(atomText(r));
      }
    }
  }

  static void writeText(const std::string& text, TextWriter& out) {
    out.Text(text);
    out.EndParagraph();
  }

  // What readShape gathers from one shape container. A placeholder of -1 means none was found and
  // equals none of the placeholder constants; top and left serve to lay out table cells.
  struct Shape {
    int placeholder = -1;
    bool table = false;  // a group shape that holds a table's cells
    int32_t top = 0, left = 0;
    std::vector<std::string> texts;
  };

  // The shapes of a drawing in order: each shape's own text, or the slide-list text it refers to.
  void writeDrawing(std::string_view body, SlideEntry* slide, std::vector<bool>& used, bool notes,
                    TextWriter& out, uint32_t depth) {
    // The depth is passed on through writeGroup as well, so nested containers of either kind
    // cannot exhaust the stack. Deeper content is left out without an error.
    if (depth > limits_.maxDepth) return;
    RecordList list(body, counter_, limits_.maxRecords);
    Record r;
    while (list.Next(r)) {
      if (r.type == kSpgrContainer) {
        writeGroup(r.body, slide, used, notes, out, depth + 1);
      } else if (r.type == kSpContainer) {
        writeShape(readShape(r.body, slide, used), notes, out);
      } else if (r.container()) {
        // Other containers are searched too, which is how the walk gets from the drawing's outer
        // container to its groups and shapes.
        writeDrawing(r.body, slide, used, notes, out, depth + 1);
      }
    }
  }

  // A group's first shape describes the group itself; a table is a group whose cells are its
  // shapes, laid out here by their anchors into rows.
  void writeGroup(std::string_view body, SlideEntry* slide, std::vector<bool>& used, bool notes,
                  TextWriter& out, uint32_t depth) {
    if (depth > limits_.maxDepth) return;
    RecordList list(body, counter_, limits_.maxRecords);
    Record r;
    bool first = true, table = false;
    std::vector<Shape> cells;
    while (list.Next(r)) {
      if (r.type == kSpContainer) {
        Shape shape = readShape(r.body, slide, used);
        // The first shape alone decides whether the group is a table. Being marked as the table
        // itself, it is written directly and does not become a cell.
        if (first) table = shape.table;
        first = false;
        if (table && !shape.table) {
          cells.push_back(std::move(shape));
        } else {
          writeShape(shape, notes, out);
        }
      } else if (r.type == kSpgrContainer) {
        // Written at once, while the cells of a table wait for the sort below.
        writeGroup(r.body, slide, used, notes, out, depth + 1);
      } else if (r.container()) {
        writeDrawing(r.body, slide, used, notes, out, depth + 1);
      }
    }
    // Top, then left, gives reading order; a stable sort leaves cells with equal anchors in file
    // order.
    std::stable_sort(cells.begin(), cells.end(), [](const Shape& a, const Shape& b) {
      return a.top != b.top ? a.top < b.top : a.left < b.left;
    });
    for (size_t i = 0; i < cells.size(); ++i) {
      out.BeginCell();
      for (const auto& text : cells[i].texts) {
        out.Text(text);
        out.EndParagraph();
      }
      out.EndCell();
      // A change of top ends the row: tops 10, 10, 40 give a row of two cells and a row of one.
      if (i + 1 == cells.size() || cells[i + 1].top != cells[i].top) out.EndRow();
    }
  }

  // Gathers a shape without writing it, so that writeGroup can decide whether it is a cell. With a
  // slide given, `used` must be as long as the slide's texts.
  Shape readShape(std::string_view body, SlideEntry* slide, std::vector<bool>& used) {
    Shape shape;
    RecordList list(body, counter_, limits_.maxRecords);
    Record r;
    while (list.Next(r)) {
      if (r.type == kOpt || r.type == kTertiaryOpt) {
        // A property takes 6 bytes, a 2-byte id and a 4-byte value, and the instance is their
        // number; the size test ends the loop in a short body. The mask drops the top two bits,
        // which are not part of the id: 0x439F reads as 0x039F.
        for (size_t i = 0; i < r.instance && 6 * i + 6 <= r.body.size(); ++i) {
          const uint16_t id = LoadU16(r.body.data() + 6 * i) & 0x3FFF;
          if (id == kTablePropertiesId && (LoadU32(r.body.data() + 6 * i + 2) & 1) != 0)
            shape.table = true;
        }
      } else if (r.type == kChildAnchor && r.body.size() >= 16) {
        // The two anchors differ in order and width: this one has a 32-bit left, then top; the
        // client anchor has a 16-bit top, then left. Both are signed, so 0xFFFF in the short form
        // is -1.
        shape.left = static_cast<int32_t>(LoadU32(r.body.data()));
        shape.top = static_cast<int32_t>(LoadU32(r.body.data() + 4));
      } else if (r.type == kClientAnchor && r.body.size() >= 8) {
        shape.top = static_cast<int16_t>(LoadU16(r.body.data()));
        shape.left = static_cast<int16_t>(LoadU16(r.body.data() + 2));
      } else if (r.type == kClientData) {
        RecordList data(r.body, counter_, limits_.maxRecords);
        Record d;
        while (data.Next(d)) {
          if (d.type == kPlaceholderAtom && d.body.size() >= 5)
            shape.placeholder = static_cast<uint8_t>(d.body[4]);
        }
      } else if (r.type == kClientTextbox) {
        RecordList box(r.body, counter_, limits_.maxRecords);
        Record t;
        while (box.Next(t)) {
          if (t.type == kTextCharsAtom || t.type == kTextBytesAtom) {
            shape.texts.push_back(atomText(t));
          } else if (t.type == kOutlineTextRefAtom && t.body.size() >= 4 && slide != nullptr) {
            const uint32_t index = LoadU32(t.body.data());
            // An index past the list is ignored. The running total stops many references to one
            // long text from filling memory; Read checks it before each slide.
            if (index < slide->texts.size() && copied_ <= limits_.maxOutputBytes) {
              copied_ += slide->texts[index].size();
              shape.texts.push_back(slide->texts[index]);
              used[index] = true;
            }
          }
        }
      }
    }
    return shape;
  }

  // Slide numbers are dropped everywhere, the date, footer and header on notes pages alone.
  // readShape has already marked a dropped shape's list text as used, so it does not return as
  // leftover text.
  static void writeShape(const Shape& shape, bool notes, TextWriter& out) {
    if (shape.placeholder == kPlaceholderSlideNumber) return;
    if (notes &&
        (shape.placeholder == kPlaceholderDate || shape.placeholder == kPlaceholderFooter ||
         shape.placeholder == kPlaceholderHeader)) {
      return;
    }
    for (const auto& text : shape.texts) writeText(text, out);
  }

  std::string_view stream_;
  const Limits& limits_;
  // Object id → offset of its record in stream_.
  std::map<uint32_t, uint32_t> persist_;
  uint32_t docPersistId_ = 0;
  uint64_t counter_ = 0;
  uint64_t copied_ = 0;  // bytes of slide-list text copied into shapes
};

}  // namespace

// Both streams are required. The local results stay alive until Read has returned its own string,
// so the views the reader holds into them remain valid.
Result<std::string> ExtractPpt(const CompoundFile& cf, const Limits& limits) {
  auto stream = cf.ReadStream("PowerPoint Document");
  if (!stream) return Fail(stream.error());
  auto currentUser = cf.ReadStream("Current User");
  if (!currentUser) return Fail(currentUser.error());
  return PptReader(*stream, limits).Read(*currentUser);
}

}  // namespace hamlo::oxide
