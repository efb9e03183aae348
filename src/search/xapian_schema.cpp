#include "search/xapian_schema.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <unordered_map>

#include "chinese/chinese_tokenizer.h"
#include "search/cjk_query.h"
#include "search/query_parser.h"
#include "search/xapian_engine.h"
#include "util/time.h"
#include "util/utf8.h"

namespace hamlo::search {

// The parser takes a `name:` for a field only when it names one of these.
static_assert(
    [] {
      if (std::size(kFields) != std::size(kQueryFields)) return false;
      for (size_t i = 0; i < std::size(kFields); ++i) {
        if (kFields[i].name != kQueryFields[i]) return false;
      }
      return true;
    }(),
    "the query parser's fields are the index's fields");

namespace {

// Positions between values and fields, so a phrase never spans two of them.
constexpr Xapian::termpos kPositionGap = 100;
// Character terms are indexed in the composite field only, and long Han words in their own
// field only (see DocumentBuilder::addValue). Xapian's document length is the sum of every
// term's frequency, and the weight takes half of it as the composite field's length; this term
// carries the frequency of the twins those terms do not get, so that the sum stays exactly twice
// the composite length. No query names it.
constexpr std::string_view kLengthPadTerm = "\x01L";

std::optional<int64_t> parseID(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  int64_t id = 0;
  const char* first = &digits.front();
  const char* last = first + digits.size();
  auto [end, ec] = std::from_chars(first, last, id);
  if (ec != std::errc() || end != last) return std::nullopt;
  return id;
}

void putString(std::string& out, std::string_view s) {
  const auto n = static_cast<uint32_t>(s.size());
  for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (8 * i)) & 0xff);
  out += s;
}

bool getString(std::string_view& in, std::string_view* s) {
  if (in.size() < 4) return false;
  uint32_t n = 0;
  for (int i = 0; i < 4; ++i)
    n |= static_cast<uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
  in.remove_prefix(4);
  if (in.size() < n) return false;
  *s = in.substr(0, n);
  in.remove_prefix(n);
  return true;
}

// What a hit reads back: the id, first as in earlier indexes, which went on with the item's
// fields and the beginning of its content. A hit's snippet is read from the library with the
// item, which costs the search nothing it does not read anyway and keeps the content out of
// the index.
std::string storedData(const Doc& doc) {
  std::string out;
  putString(out, std::to_string(doc.ItemID));
  return out;
}

// Positions serve phrases only, and a phrase never holds a Han character (such text takes the
// Chinese path), so Han terms go in without them.
bool wantsPositions(std::string_view term, TokenType type) {
  if (type == TokenType::kIdeographic) return false;
  if (term.empty() || term.size() > kMaxTermBytes) return false;
  return isASCII(term) || !HasHan(term);
}

// One document under construction: its terms, and the frequency the length pad must make up.
class DocumentBuilder {
 public:
  explicit DocumentBuilder(const ChineseTokenizer& tokenizer) : tokenizer_(tokenizer) {}

  // The terms of one value of a field, prefixed and in the composite field, with positions
  // only where a phrase can use them, then a gap so that no phrase spans two values. A phrase
  // never holds a Han character and matches only at consecutive positions, so a word keeps its
  // positions only when a neighbouring word can keep them too; a keyword value is one term
  // with no neighbour at all. The character terms go into the composite field alone: only
  // Chinese queries look for them, and those look nowhere else. A search with a Han character in
  // it is a Chinese query, so the composite field's twin of a word that begins with one is never
  // looked for: it is left out where the word has three or more characters, and kept where it is
  // a character or pair term too, whose frequency (and so the scores) it is part of. The field's
  // own term stays, for a pattern over the field ("title:??").
  // A field's name, then its text.
  // NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
  void addValue(std::string_view field, std::string_view value) {
    const FieldSpec& f = *findField(field);
    if (value.empty()) return;
    if (f.analyzer == Analyzer::kKeyword) {
      addKeyword(f, value);
      return;
    }
    Xapian::termpos last = 0;
    const uint32_t words = addWords(f, value, last);
    addCharacters(value, words, last);
    base_ += last + 1 + kPositionGap;
  }

  Xapian::Document finish(const Doc& doc) {
    if (lengthPad_ > 0) d_.add_term(std::string(kLengthPadTerm), lengthPad_);
    d_.add_boolean_term(idTerm(doc.ItemID));
    d_.add_value(kItemIDSlot, itemIDValue(doc.ItemID));
    if (auto seconds = secondsOf(doc.MsgTime)) {
      d_.add_value(kMsgTimeSlot, Xapian::sortable_serialise(*seconds));
    }
    if (!doc.MsgTime.empty()) d_.add_value(kMsgTextSlot, doc.MsgTime);
    d_.set_data(storedData(doc));
    return std::move(d_);
  }

 private:
  void addKeyword(const FieldSpec& f, std::string_view value) {
    if (value.size() > kMaxTermBytes) return;
    d_.add_term(std::string(f.prefix) + std::string(value));
    d_.add_term(std::string(value));
    base_ += 1 + kPositionGap;
  }

  // The word terms, at positions 0, 1, 2, ..., each taken one at a time rather than all held at
  // once (a 10 MiB text has millions of them). Whether a word keeps its position depends on its
  // neighbours, so each waits for the next one. Terms without positions are counted first and
  // added once each with their count: the document keeps its terms in an ordered map, and
  // millions of lookups there (most of them misses in the cache) took seconds for a long text.
  // Returns how many words there were; raises `last` to the last position used.
  uint32_t addWords(const FieldSpec& f, std::string_view value, Xapian::termpos& last) {
    struct Held {
      std::string term;
      Xapian::termpos position = 0;
      bool canPosition = false;
      TokenType type = TokenType::kAlphaNumeric;
    };
    std::optional<Held> held;
    bool previousCanPosition = false;
    std::unordered_map<std::string, Xapian::termcount> unpositioned;
    std::unordered_map<std::string, Xapian::termcount> fieldOnly;  // long Han words
    auto add = [&](const Held& w, bool nextCanPosition) {
      if (w.term.empty() || w.term.size() > kMaxTermBytes) return;
      last = std::max(last, w.position);
      if (w.type == TokenType::kIdeographic && UTF8PrefixLength(w.term, 2) < w.term.size()) {
        ++fieldOnly[w.term];
      } else if (w.canPosition && (previousCanPosition || nextCanPosition)) {
        d_.add_posting(std::string(f.prefix) + w.term, base_ + w.position);
        d_.add_posting(w.term, base_ + w.position);
      } else {
        ++unpositioned[w.term];
      }
    };
    const uint32_t words = tokenizer_.ForEachWord(value, [&](const ChineseTokenizer::WordTerm& t) {
      const bool can = wantsPositions(t.term, t.type);
      if (held) {
        add(*held, can);
        previousCanPosition = held->canPosition;
        held->term.assign(t.term);
        held->position = t.position;
        held->canPosition = can;
        held->type = t.type;
      } else {
        held = Held{std::string(t.term), t.position, can, t.type};
      }
    });
    if (held) add(*held, false);
    for (const auto& [term, count] : unpositioned) {
      d_.add_term(std::string(f.prefix) + term, count);
      d_.add_term(term, count);
    }
    for (const auto& [term, count] : fieldOnly) {
      d_.add_term(std::string(f.prefix) + term, count);
      lengthPad_ += count;
    }
    return words;
  }

  // The character terms after the words, counted like the unpositioned words and into the
  // composite field only.
  void addCharacters(std::string_view value, uint32_t words, Xapian::termpos& last) {
    std::unordered_map<std::string_view, Xapian::termcount> characters;  // views into `value`
    ChineseTokenizer::ForEachCharacterTerm(value, words,
                                           [&](const ChineseTokenizer::CharacterTerm& t) {
                                             last = std::max<Xapian::termpos>(last, t.position);
                                             ++characters[t.term];
                                           });
    for (const auto& [term, count] : characters) {
      d_.add_term(std::string(term), count);
      lengthPad_ += count;
    }
  }

  const ChineseTokenizer& tokenizer_;
  Xapian::Document d_;
  Xapian::termpos base_ = 1;
  Xapian::termcount lengthPad_ = 0;
};

}  // namespace

const FieldSpec* findField(std::string_view name) {
  if (name.empty()) name = "_all";
  for (const FieldSpec& f : kFields) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

std::string FieldPrefix(std::string_view field) {
  const FieldSpec* f = findField(field);
  return f == nullptr ? std::string() : std::string(f->prefix);
}

bool isASCII(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string idTerm(int64_t itemID) { return std::string(kIdPrefix) + std::to_string(itemID); }

std::optional<int64_t> itemIDOfTerm(std::string_view term) {
  if (!term.starts_with(kIdPrefix)) return std::nullopt;
  return parseID(term.substr(kIdPrefix.size()));
}

std::string itemIDValue(int64_t itemID) {
  return Xapian::sortable_serialise(static_cast<double>(itemID));
}

int64_t itemIDOfValue(const std::string& value) {
  return static_cast<int64_t>(Xapian::sortable_unserialise(value));
}

std::optional<double> secondsOf(std::string_view rfc3339) {
  auto t = ParseRFC3339(rfc3339);
  if (!t) return std::nullopt;
  return std::chrono::duration<double>(t->time.time_since_epoch()).count();
}

int64_t storedItemID(std::string_view data) {
  std::string_view id;
  if (!getString(data, &id)) return 0;
  return parseID(id).value_or(0);
}

Xapian::Document indexDocument(const Doc& doc, const ChineseTokenizer& tokenizer) {
  DocumentBuilder b(tokenizer);
  b.addValue("sender", doc.Sender);
  b.addValue("title", doc.Title);
  b.addValue("content", doc.Content);
  b.addValue("note", doc.Note);
  for (const auto& a : doc.Attachments) b.addValue("attachments", a);
  b.addValue("attachment_text", doc.AttachmentText);
  b.addValue("kind", doc.Kind);
  b.addValue("msg_time", doc.MsgTime);
  b.addValue("node_path", doc.NodePath);
  for (const auto& t : doc.Tags) b.addValue("tags", t);
  return b.finish(doc);
}

void addMsgText(Xapian::Document& d) {
  if (!d.get_value(kMsgTextSlot).empty()) return;
  const std::string prefix(findField("msg_time")->prefix);
  auto t = d.termlist_begin();
  t.skip_to(prefix);
  if (t == d.termlist_end()) return;
  const std::string term = *t;
  if (term.starts_with(prefix) && term.size() > prefix.size()) {
    d.add_value(kMsgTextSlot, term.substr(prefix.size()));
  }
}

Error currentError() {
  try {
    throw;
  } catch (const Xapian::Error& e) {
    return Error(e.get_description());
  } catch (...) {
    return ErrorFromCurrentException();
  }
}

Error indexError(std::string_view failed, const Error& cause) {
  return Error::WithCause(fmt::format("{}（{}）", failed, cause.message()), cause);
}

}  // namespace hamlo::search
