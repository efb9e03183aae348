/*
 * Writes the text of a presentation package by walking its XML. ExtractPptx takes the slide order
 * from the presentation's id list, resolves each id to a part through the relationships, and hands
 * the slide and then its notes page to writePart. That finds the shape tree and lets a
 * DrawingWalker recurse over it, turning paragraphs, breaks and table elements into TextWriter
 * calls.
 */
#include "pptx.h"

#include <vector>

#include <fmt/format.h>

#include "errors.h"
#include "opc.h"
#include "text_writer.h"

namespace hamlo::oxide {
namespace {

class DrawingWalker {
 public:
  DrawingWalker(TextWriter& out, const Limits& limits, bool notes)
      : out_(out), limits_(limits), notes_(notes) {}

  // Children are walked before the matching End call, so their text is already in the writer when
  // the paragraph, cell or row closes. Nesting past the limit is skipped without an error.
  void Walk(const pugi::xml_node& node, uint32_t depth) {
    if (depth > limits_.maxDepth) return;
    for (pugi::xml_node child : node.children()) {
      if (child.type() != pugi::node_element) continue;
      const std::string_view name = LocalName(child);
      if (name == "t") {
        out_.Text(child.text().get());
      } else if (name == "p") {
        Walk(child, depth + 1);
        out_.EndParagraph();
      } else if (name == "br") {
        out_.LineBreak();
      } else if (name == "tr") {
        Walk(child, depth + 1);
        out_.EndRow();
      } else if (name == "tc") {
        out_.BeginCell();
        Walk(child, depth + 1);
        out_.EndCell();
      } else if (name == "sp") {
        if (!skipped(child)) Walk(child, depth + 1);
      } else if (name == "AlternateContent") {
        // The branches are alternatives for the same content, so walking more than one would
        // repeat text.
        pugi::xml_node pick = Child(child, "Choice");
        if (!pick) pick = Child(child, "Fallback");
        if (pick) Walk(pick, depth + 1);
      } else if (name.ends_with("Pr") || name == "extLst" || name == "style") {
        // These subtrees describe properties, extensions and styling, not paragraphs of the slide.
        continue;
      } else {
        Walk(child, depth + 1);
      }
    }
  }

 private:
  bool skipped(const pugi::xml_node& shape) const {
    const pugi::xml_node ph = Child(Child(Child(shape, "nvSpPr"), "nvPr"), "ph");
    if (!ph) return false;
    // A placeholder without a type yields an empty string, matches none of the names and is kept.
    const std::string_view type = ph.attribute("type").value();
    if (type == "sldNum" || type == "sldImg") return true;
    return notes_ && (type == "hdr" || type == "ftr" || type == "dt");
  }

  TextWriter& out_;
  const Limits& limits_;
  bool notes_;
};

Status writePart(ZipArchive& zip, const std::string& partName, const Limits& limits, bool notes,
                 TextWriter& out) {
  auto part = ReadXmlPart(zip, partName);
  if (!part) return Fail(part.error());
  const pugi::xml_node tree = Child(Child((*part)->doc.document_element(), "cSld"), "spTree");
  DrawingWalker(out, limits, notes).Walk(tree, 0);
  // Closes any text left outside a paragraph so that it cannot run into the next part.
  out.EndParagraph();
  return {};
}

}  // namespace

Result<std::string> ExtractPptx(ZipArchive& zip, std::string_view presentationPart,
                                const Limits& limits) {
  auto rels = ReadRelationships(zip, presentationPart);
  if (!rels) return Fail(rels.error());
  auto presentation = ReadXmlPart(zip, presentationPart);
  if (!presentation) return Fail(presentation.error());
  const pugi::xml_node slideIds = Child((*presentation)->doc.document_element(), "sldIdLst");

  TextWriter out(limits.maxOutputBytes);
  for (pugi::xml_node slideId : slideIds.children()) {
    if (!IsElement(slideId, "sldId")) continue;
    // A sldId carries both a plain id and an r:id, as in id="256" r:id="rId2"; the prefixed one
    // names the relationship.
    const Relationship* rel = FindRelationshipById(*rels, AttributeValue(slideId, "id", true));
    if (rel == nullptr || rel->type != "slide") continue;
    if (!zip.Has(rel->target))
      return Fail(CorruptError(fmt::format("pptx: no part {}", rel->target)));
    out.Section();
    if (auto status = writePart(zip, rel->target, limits, false, out); !status)
      return Fail(status.error());
    auto slideRels = ReadRelationships(zip, rel->target);
    if (!slideRels) return Fail(slideRels.error());
    const Relationship* notes = FindRelationship(*slideRels, "notesSlide");
    // A missing notes part is tolerated, unlike a missing slide part, which fails the file.
    if (notes != nullptr && zip.Has(notes->target)) {
      if (auto status = writePart(zip, notes->target, limits, true, out); !status)
        return Fail(status.error());
    }
  }
  return out.Finish();
}

}  // namespace hamlo::oxide
