// office-oxide/opc.h
//
// The package layer shared by .docx, .xlsx and .pptx: relationship parts, target resolution and
// XML parts. Element and relationship-type names are matched by their local part only, so the
// transitional and strict flavours of OOXML (different namespaces, same names) read alike.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "util/error.h"
#include "zip_archive.h"

namespace hamlo::oxide {

struct Relationship {
  std::string id;
  std::string type;    // the last segment of the type URI: "officeDocument", "slide", ...
  std::string target;  // resolved part name, without a leading '/'
};

// A parsed XML part; the document points into `bytes`, so they travel together.
struct XmlPart {
  std::string bytes;
  pugi::xml_document doc;
};

// Parses a part of the package. Whitespace-only text is kept: in a document it is content.
Result<std::unique_ptr<XmlPart>> ReadXmlPart(ZipArchive& zip, std::string_view partName);

// The relationships of `partName` ("" for the package itself); a part without a relationship
// part has none. External targets (hyperlinks) are left out.
Result<std::vector<Relationship>> ReadRelationships(ZipArchive& zip, std::string_view partName);

// The first relationship of the given type, or nullptr.
const Relationship* FindRelationship(const std::vector<Relationship>& rels, std::string_view type);
const Relationship* FindRelationshipById(const std::vector<Relationship>& rels,
                                         std::string_view id);

// `target` taken relative to the folder of `sourcePart`; "../" steps up, a leading '/' is absolute.
std::string ResolveTarget(std::string_view sourcePart, std::string_view target);

// "w:p" → "p".
std::string_view LocalName(const pugi::xml_node& node);
bool IsElement(const pugi::xml_node& node, std::string_view localName);
// The value of the attribute with this local name ("r:id" and "id" both match "id" when
// `prefixed` is false; with `prefixed` only an attribute with a prefix matches).
std::string_view AttributeValue(const pugi::xml_node& node, std::string_view localName,
                                bool prefixed = false);
// The first child element with this local name.
pugi::xml_node Child(const pugi::xml_node& node, std::string_view localName);

}  // namespace hamlo::oxide
