/*
 * Reads the XML parts of an Office package and follows the relationships between them.
 * ReadRelationships finds the .rels part that belongs to a part, parses it with ReadXmlPart and
 * stores each target as a full part name through ResolveTarget, ready to be read from the zip.
 * Elements and attributes are matched by local name, so the namespace prefix a producer chose does
 * not matter.
 */
#include "opc.h"

#include <fmt/format.h>

#include "errors.h"

namespace hamlo::oxide {
namespace {

std::string_view localPart(std::string_view name) {
  const size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// "word/document.xml" gives "word/_rels/document.xml.rels".
std::string relsPartName(std::string_view partName) {
  const size_t slash = partName.rfind('/');
  if (slash == std::string_view::npos) return fmt::format("_rels/{}.rels", partName);
  return fmt::format("{}/_rels/{}.rels", partName.substr(0, slash), partName.substr(slash + 1));
}

}  // namespace

Result<std::unique_ptr<XmlPart>> ReadXmlPart(ZipArchive& zip, std::string_view partName) {
  auto bytes = zip.Read(partName);
  if (!bytes) return Fail(bytes.error());
  auto part = std::make_unique<XmlPart>();
  part->bytes = std::move(*bytes);
  // Parsing in place modifies the buffer and leaves names and values pointing into it, so the
  // bytes must live as long as the tree; XmlPart holds both. parse_ws_pcdata keeps text nodes made
  // only of spaces, which the default mode would drop.
  const auto result = part->doc.load_buffer_inplace(part->bytes.data(), part->bytes.size(),
                                                    pugi::parse_default | pugi::parse_ws_pcdata);
  if (!result) {
    return Fail(CorruptError(fmt::format("{}: XML error at byte {}: {}", partName, result.offset,
                                         result.description())));
  }
  return part;
}

Result<std::vector<Relationship>> ReadRelationships(ZipArchive& zip, std::string_view partName) {
  std::vector<Relationship> rels;
  const std::string relsName = partName.empty() ? "_rels/.rels" : relsPartName(partName);
  // A part without a .rels part simply has no relationships, which is not an error.
  if (!zip.Has(relsName)) return rels;
  auto part = ReadXmlPart(zip, relsName);
  if (!part) return Fail(part.error());
  const pugi::xml_node root = (*part)->doc.document_element();
  for (pugi::xml_node rel : root.children()) {
    if (!IsElement(rel, "Relationship")) continue;
    // External targets are not parts of the package, so they must not be resolved to part names.
    if (std::string_view(rel.attribute("TargetMode").value()) == "External") continue;
    std::string_view type = rel.attribute("Type").value();
    // Only the last segment of the type URI is kept: ".../relationships/slide" becomes "slide".
    const size_t slash = type.rfind('/');
    if (slash != std::string_view::npos) type = type.substr(slash + 1);
    rels.push_back({rel.attribute("Id").value(), std::string(type),
                    ResolveTarget(partName, rel.attribute("Target").value())});
  }
  return rels;
}

// The first match wins. The pointer leads into `rels` and is valid only while that vector lives
// unchanged.
const Relationship* FindRelationship(const std::vector<Relationship>& rels, std::string_view type) {
  for (const auto& rel : rels) {
    if (rel.type == type) return &rel;
  }
  return nullptr;
}

const Relationship* FindRelationshipById(const std::vector<Relationship>& rels,
                                         std::string_view id) {
  for (const auto& rel : rels) {
    if (rel.id == id) return &rel;
  }
  return nullptr;
}

// From "ppt/slides/slide1.xml", the target "../notesSlides/notesSlide1.xml" starts with the
// segments ppt and slides; ".." removes slides, giving "ppt/notesSlides/notesSlide1.xml". A target
// with a leading slash starts at the package root instead.
std::string ResolveTarget(std::string_view sourcePart, std::string_view target) {
  std::vector<std::string_view> segments;
  if (!target.starts_with('/')) {
    std::string_view folder = sourcePart;
    const size_t slash = folder.rfind('/');
    folder = slash == std::string_view::npos ? std::string_view() : folder.substr(0, slash);
    while (!folder.empty()) {
      const size_t next = folder.find('/');
      segments.push_back(folder.substr(0, next));
      if (next == std::string_view::npos) break;
      folder.remove_prefix(next + 1);
    }
  }
  while (!target.empty()) {
    const size_t next = target.find('/');
    const std::string_view segment = target.substr(0, next);
    if (segment == "..") {
      // A ".." at the root is ignored, so the result cannot climb out of the package.
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    if (next == std::string_view::npos) break;
    target.remove_prefix(next + 1);
  }
  std::string joined;
  for (const auto segment : segments) {
    if (!joined.empty()) joined += '/';
    joined.append(segment);
  }
  return joined;
}

std::string_view LocalName(const pugi::xml_node& node) { return localPart(node.name()); }

bool IsElement(const pugi::xml_node& node, std::string_view localName) {
  return node.type() == pugi::node_element && LocalName(node) == localName;
}

std::string_view AttributeValue(const pugi::xml_node& node, std::string_view localName,
                                bool prefixed) {
  for (pugi::xml_attribute attr : node.attributes()) {
    const std::string_view name = attr.name();
    // Tells r:id from a plain id on the same element, as both have the local name "id".
    if (prefixed && name.find(':') == std::string_view::npos) continue;
    if (localPart(name) == localName) return attr.value();
  }
  // A missing attribute and an empty one look the same to the caller.
  return {};
}

pugi::xml_node Child(const pugi::xml_node& node, std::string_view localName) {
  for (pugi::xml_node child : node.children()) {
    if (IsElement(child, localName)) return child;
  }
  // The null node has no children and matches no element, so calls to Child can be nested without
  // checking each step.
  return {};
}

}  // namespace hamlo::oxide
