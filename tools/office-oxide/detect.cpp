/*
 * Picks the document format in two steps: the leading bytes tell zip from compound file, then a
 * probe of that container names the format. In a zip, the officeDocument relationship leads to the
 * main part, whose declared content type decides, with its folder as a fallback. In a compound
 * file, the names of the streams decide. The document's own text is not read here, so a returned
 * format does not promise that extraction will succeed.
 */
#include "detect.h"

#include "errors.h"
#include "opc.h"

namespace hamlo::oxide {
namespace {

// Content types of the main parts, ordinary and macro-enabled, documents and templates.
bool contentTypeMatches(std::string_view type, std::initializer_list<std::string_view> needles) {
  for (auto needle : needles) {
    if (type.find(needle) != std::string_view::npos) return true;
  }
  return false;
}

// An Override for the part returns at once, while a Default for its extension is just remembered,
// so the Override wins whatever their order. No entry at all gives an empty string, not an error.
Result<std::string> mainPartContentType(ZipArchive& zip, std::string_view mainPart) {
  if (!zip.Has("[Content_Types].xml")) return std::string();
  auto types = ReadXmlPart(zip, "[Content_Types].xml");
  if (!types) return Fail(types.error());
  const pugi::xml_node root = types.value()->doc.document_element();
  // "word/document.xml" gives "xml". Without a dot, npos + 1 wraps to 0 and the whole name is
  // compared.
  std::string_view extension = mainPart.substr(mainPart.rfind('.') + 1);
  std::string byExtension;
  for (pugi::xml_node node : root.children()) {
    if (IsElement(node, "Override") &&
        ResolveTarget("", node.attribute("PartName").value()) == mainPart) {
      return std::string(node.attribute("ContentType").value());
    }
    if (IsElement(node, "Default") && node.attribute("Extension").value() == extension) {
      byExtension = node.attribute("ContentType").value();
    }
  }
  return byExtension;
}

}  // namespace

Container DetectContainer(std::string_view bytes) {
  if (bytes.starts_with(kZipMagic)) return Container::kZip;
  if (bytes.starts_with(kCompoundFileMagic)) return Container::kCompoundFile;
  return Container::kUnknown;
}

Result<PackageKind> DetectPackage(ZipArchive& zip) {
  auto rels = ReadRelationships(zip, "");
  if (!rels) return Fail(rels.error());
  const Relationship* main = FindRelationship(*rels, "officeDocument");
  if (main == nullptr || !zip.Has(main->target)) {
    return Fail(UnsupportedError("zip archive without an Office document"));
  }
  auto type = mainPartContentType(zip, main->target);
  if (!type) return Fail(type.error());
  // An empty type matches none of the needles and falls through to the folder names.
  if (contentTypeMatches(*type, {"wordprocessingml", "ms-word."}))
    return PackageKind{Format::kDocx, main->target};
  if (contentTypeMatches(*type, {"spreadsheetml", "ms-excel."}))
    return PackageKind{Format::kXlsx, main->target};
  if (contentTypeMatches(*type, {"presentationml", "ms-powerpoint."}))
    return PackageKind{Format::kPptx, main->target};
  // Without a usable content type, the conventional folder names still tell.
  if (main->target.starts_with("word/")) return PackageKind{Format::kDocx, main->target};
  if (main->target.starts_with("xl/")) return PackageKind{Format::kXlsx, main->target};
  if (main->target.starts_with("ppt/")) return PackageKind{Format::kPptx, main->target};
  return Fail(UnsupportedError("unknown Office package"));
}

Result<Format> DetectCompound(const CompoundFile& cf) {
  // Encryption is tested first, so that such a file is reported as encrypted and not as one
  // without a document.
  if (cf.HasStream("EncryptedPackage") || cf.HasStream("EncryptionInfo")) return Fail(ErrEncrypted);
  if (cf.HasStream("WordDocument")) return Format::kDoc;
  if (cf.HasStream("Workbook")) return Format::kXls;
  if (cf.HasStream("PowerPoint Document")) return Format::kPpt;
  if (cf.HasStream("Book")) return Fail(UnsupportedError("Excel 5.0/95 workbook"));
  return Fail(UnsupportedError("compound file without an Office document"));
}

}  // namespace hamlo::oxide
