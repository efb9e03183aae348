/*
 * Extracts text by walking the XML tree of each part and turning elements into calls on a
 * TextWriter. Elements are matched by local name, so the namespace prefix does not matter.
 * ExtractDocx walks the main part, then the notes found through its relationships, then the
 * headers and footers whose ids collectHeaderFooterIds gathers from the main part. Headers and
 * footers go through partText into a writer of their own, so that repeated texts can be dropped
 * before they reach the output.
 */
#include "docx.h"

#include <algorithm>
#include <vector>

#include "opc.h"
#include "text_writer.h"

namespace hamlo::oxide {
namespace {

// Skipping these subtrees does more than save time: the tab stops listed in a paragraph's
// properties are also named "tab" and would come out as tab characters.
bool isPropertyElement(std::string_view name) {
  return name.ends_with("Pr") || name == "tblGrid" || name == "pPrChange" || name == "rPrChange";
}

class DocxWalker {
 public:
  DocxWalker(TextWriter& out, const Limits& limits) : out_(out), limits_(limits) {}

  // Elements without a branch of their own are walked through, which is how text in hyperlinks,
  // insertions and text boxes is reached. Content nested deeper than maxDepth is left out without
  // an error.
  void Walk(const pugi::xml_node& node, uint32_t depth) {
    if (depth > limits_.maxDepth) return;
    for (pugi::xml_node child : node.children()) {
      if (child.type() != pugi::node_element) continue;
      const std::string_view name = LocalName(child);
      if (isPropertyElement(name)) continue;
      if (name == "t") {
        out_.Text(child.text().get());
      } else if (name == "p") {
        Walk(child, depth + 1);
        out_.EndParagraph();
      } else if (name == "tab" || name == "ptab") {
        out_.Text("\t");
      } else if (name == "br" || name == "cr") {
        out_.LineBreak();
      } else if (name == "noBreakHyphen") {
        out_.Text("-");
      } else if (name == "tr") {
        Walk(child, depth + 1);
        out_.EndRow();
      } else if (name == "tc") {
        out_.BeginCell();
        Walk(child, depth + 1);
        out_.EndCell();
      } else if (name == "AlternateContent") {
        // The same content twice (modern and legacy); read the first choice only.
        pugi::xml_node pick = Child(child, "Choice");
        // The fallback is read only when there is no Choice; reading both would write the text
        // twice.
        if (!pick) pick = Child(child, "Fallback");
        if (pick) Walk(pick, depth + 1);
      } else if (name == "footnote" || name == "endnote") {
        const std::string_view type = AttributeValue(child, "type");
        if (type == "separator" || type == "continuationSeparator" || type == "continuationNotice")
          continue;
        Walk(child, depth + 1);
        out_.EndParagraph();
      } else if (name == "delText" || name == "instrText" || name == "delInstrText" ||
                 name == "del" || name == "moveFrom" || name == "softHyphen") {
        // The whole subtree goes with the element. Text that was moved is dropped at its old place
        // and kept at its new one, which the last branch walks through.
        continue;
      } else {
        Walk(child, depth + 1);
      }
    }
  }

 private:
  TextWriter& out_;
  const Limits& limits_;
};

// The header and footer relationship ids in the order the sections name them.
void collectHeaderFooterIds(const pugi::xml_node& node, std::vector<std::string>& ids,
                            uint32_t depth, uint32_t maxDepth) {
  // Property elements are not skipped here as they are in Walk, because the references sit inside
  // the section properties.
  if (depth > maxDepth) return;
  for (pugi::xml_node child : node.children()) {
    if (child.type() != pugi::node_element) continue;
    const std::string_view name = LocalName(child);
    if (name == "headerReference" || name == "footerReference") {
      ids.emplace_back(AttributeValue(child, "id", true));
    } else {
      collectHeaderFooterIds(child, ids, depth + 1, maxDepth);
    }
  }
}

Result<std::string> partText(ZipArchive& zip, const std::string& partName, const Limits& limits) {
  auto part = ReadXmlPart(zip, partName);
  if (!part) return Fail(part.error());
  TextWriter writer(limits.maxOutputBytes);
  DocxWalker(writer, limits).Walk((*part)->doc, 0);
  return writer.Finish();
}

}  // namespace

// A note, header or footer part that is absent from the zip is passed over, but one that is there
// and cannot be read fails the whole extraction.
Result<std::string> ExtractDocx(ZipArchive& zip, std::string_view mainPart, const Limits& limits) {
  auto rels = ReadRelationships(zip, mainPart);
  if (!rels) return Fail(rels.error());
  auto main = ReadXmlPart(zip, mainPart);
  if (!main) return Fail(main.error());

  TextWriter out(limits.maxOutputBytes);
  DocxWalker(out, limits).Walk((*main)->doc, 0);

  for (std::string_view type : {"footnotes", "endnotes"}) {
    const Relationship* rel = FindRelationship(*rels, type);
    if (rel == nullptr || !zip.Has(rel->target)) continue;
    auto part = ReadXmlPart(zip, rel->target);
    if (!part) return Fail(part.error());
    out.Section();
    DocxWalker(out, limits).Walk((*part)->doc, 0);
  }

  // Sections often repeat one header (first page, odd and even pages); each text once.
  std::vector<std::string> ids;
  collectHeaderFooterIds((*main)->doc, ids, 0, limits.maxDepth);
  std::vector<std::string> seenParts;
  std::vector<std::string> seenTexts;
  for (const auto& id : ids) {
    const Relationship* rel = FindRelationshipById(*rels, id);
    if (rel == nullptr || !zip.Has(rel->target)) continue;
    // Two filters apply: the part name saves reading a part again, and the text catches different
    // parts that say the same. Ids leading to header1, header1 and header2, with equal texts, give
    // one section.
    if (std::find(seenParts.begin(), seenParts.end(), rel->target) != seenParts.end()) continue;
    seenParts.push_back(rel->target);
    auto text = partText(zip, rel->target, limits);
    if (!text) return Fail(text.error());
    if (text->empty() || std::find(seenTexts.begin(), seenTexts.end(), *text) != seenTexts.end())
      continue;
    out.Section();
    out.Text(*text);
    seenTexts.push_back(std::move(*text));
  }
  return out.Finish();
}

}  // namespace hamlo::oxide
