// The zip and OOXML readers on any bytes: no crash, no hang, bounded memory.
//
// An input starting with "PK" is a whole package. Zip checksums make most mutations of a package
// fail early, so any other input is one XML part (chosen by its first byte) placed into a small
// valid package, which lets the fuzzer reach deep into the document readers.
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "extract.h"

namespace {

using Parts = std::vector<std::pair<std::string, std::string>>;

// Left open on purpose: rels() appends the items and the closing tag.
const char kRels[] =
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
const char kRelType[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// Ids are numbered by position from rId1. The workbook and presentation below refer to rId1, so
// their sheet or slide has to be the first item in its list.
std::string rels(const std::vector<std::pair<std::string, std::string>>& items) {
  std::string out = kRels;
  int n = 0;
  for (const auto& [type, target] : items) {
    out += "<Relationship Id=\"rId" + std::to_string(++n) + "\" Type=\"" + kRelType + type +
           "\" Target=\"" + target + "\"/>";
  }
  return out + "</Relationships>";
}

// The remainder of selector / 5 picks the part that the input replaces: 0 the document body, 1 the
// worksheet, 2 the shared strings, 3 the slide, 4 its notes. For example 'C' is 67, and 67 % 5 =
// 2, so the rest of the input becomes sharedStrings.xml.
Parts templateFor(uint8_t selector, std::string part) {
  const std::string ns =
      R"( xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";
  switch (selector % 5) {
    case 0:
      return {{"_rels/.rels", rels({{"officeDocument", "word/document.xml"}})},
              {"word/document.xml", part}};
    case 1:
    case 2: {
      // The cell has type "s" and value 0, an index to the first shared string, so the default
      // sheet makes use of the shared strings part when that one is replaced.
      std::string sheet =
          "<worksheet><sheetData><row><c t=\"s\"><v>0</v></c></row></sheetData></worksheet>";
      std::string shared = "<sst><si><t>x</t></si></sst>";
      (selector % 5 == 1 ? sheet : shared) = std::move(part);
      return {{"_rels/.rels", rels({{"officeDocument", "xl/workbook.xml"}})},
              {"xl/workbook.xml",
               "<workbook" + ns + "><sheets><sheet name=\"s\" r:id=\"rId1\"/></sheets></workbook>"},
              {"xl/_rels/workbook.xml.rels", rels({{"worksheet", "worksheets/sheet1.xml"},
                                                   {"sharedStrings", "sharedStrings.xml"}})},
              {"xl/worksheets/sheet1.xml", sheet},
              {"xl/sharedStrings.xml", shared}};
    }
    default: {
      // Slide and notes start from the same minimal tree; the slide's relationships lead to the
      // notes, so both parts are linked from the presentation.
      std::string slide = "<sld><cSld><spTree/></cSld></sld>";
      std::string notes = slide;
      (selector % 5 == 3 ? slide : notes) = std::move(part);
      return {
          {"_rels/.rels", rels({{"officeDocument", "ppt/presentation.xml"}})},
          {"ppt/presentation.xml",
           "<presentation" + ns + "><sldIdLst><sldId r:id=\"rId1\"/></sldIdLst></presentation>"},
          {"ppt/_rels/presentation.xml.rels", rels({{"slide", "slides/slide1.xml"}})},
          {"ppt/slides/slide1.xml", slide},
          {"ppt/slides/_rels/slide1.xml.rels",
           rels({{"notesSlide", "../notesSlides/notesSlide1.xml"}})},
          {"ppt/notesSlides/notesSlide1.xml", notes}};
    }
  }
}

// A stored (uncompressed) zip of the parts, written in memory.
std::string package(const Parts& parts) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  // The archive takes over one reference to the buffer and zip_close drops it. This extra one
  // keeps the buffer alive so the finished zip can be read back.
  zip_source_keep(buffer);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  for (const auto& [name, data] : parts) {
    // The last argument 0 leaves the data owned by `parts`. libzip reads it only when the archive
    // is closed, so `parts` must stay unchanged until then.
    zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
    const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE);
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  }
  // This is where the zip is actually written into the buffer; reading it earlier would not give
  // the new archive.
  zip_close(archive);
  std::string bytes;
  if (zip_source_open(buffer) == 0) {
    char chunk[1 << 14];
    zip_int64_t n;
    while ((n = zip_source_read(buffer, chunk, sizeof chunk)) > 0)
      bytes.append(chunk, static_cast<size_t>(n));
    zip_source_close(buffer);
  }
  // Releases the reference taken by zip_source_keep.
  zip_source_free(buffer);
  zip_error_fini(&error);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  hamlo::oxide::Limits limits;
  // 16 MiB for one part and 32 MiB for all of them together bound what a small, highly compressed
  // input can expand to.
  limits.maxPartBytes = 16 << 20;
  limits.maxTotalBytes = 32 << 20;
  // Empty input has to leave here, because data[0] is read below.
  if (bytes.starts_with("PK") || bytes.empty()) {
    (void)hamlo::oxide::ExtractText(bytes, limits);
    return 0;
  }
  const std::string built = package(templateFor(data[0], std::string(bytes.substr(1))));
  (void)hamlo::oxide::ExtractText(built, limits);
  return 0;
}
