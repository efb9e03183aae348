#include "search/xapian_engine.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <re2/re2.h>
#include <unicode/utf8.h>
#include <xapian.h>

#include "chinese/chinese_tokenizer.h"
#include "search/cjk_query.h"
#include "search/index_place.h"
#include "search/query_parser.h"
#include "search/snippet.h"
#include "search/tfidf_weight.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/time.h"

namespace hamlo::search {

namespace {

namespace fs = std::filesystem;

enum class Analyzer { kChinese, kKeyword, kNumber };

struct FieldSpec {
  std::string_view name;
  std::string_view prefix;
  Analyzer analyzer;
};

constexpr FieldSpec kFields[] = {
    {"sender", "\x01S", Analyzer::kChinese},
    {"title", "\x01T", Analyzer::kChinese},
    {"content",
     "\x01"
     "C",
     Analyzer::kChinese},
    {"note", "\x01N", Analyzer::kChinese},
    {"attachments",
     "\x01"
     "A",
     Analyzer::kChinese},
    {"attachment_text", "\x01X", Analyzer::kChinese},
    {"kind", "\x01K", Analyzer::kKeyword},
    {"msg_time", "\x01M", Analyzer::kKeyword},
    {"node_path", "\x01P", Analyzer::kKeyword},
    {"tags", "\x01G", Analyzer::kChinese},
    {"item_id", "", Analyzer::kNumber},
    {"_all", "", Analyzer::kChinese},
};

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

constexpr std::string_view kIdPrefix = "\x01Q";
constexpr Xapian::valueno kItemIDSlot = 0;
constexpr Xapian::valueno kMsgTimeSlot = 1;
// Xapian refuses terms over 245 bytes; longer words (a URL, a base64 run) are left unindexed.
constexpr size_t kMaxTermBytes = 240;
// Positions between values and fields, so a phrase never spans two of them.
constexpr Xapian::termpos kPositionGap = 100;
// Character terms are indexed in the composite field only (see addValue). Xapian's document
// length is the sum of every term's frequency, and the weight takes half of it as the composite
// field's length; this term carries the frequency of the prefixed twins the character terms do
// not get, so that the sum stays exactly twice the composite length. No query names it.
constexpr std::string_view kLengthPadTerm = "\x01L";
// A search retries this often, backing off, when writers keep replacing the revision it reads;
// the last attempt holds the writer lock so that it cannot be overtaken.
constexpr int kSearchAttempts = 6;
// A batch this large, and at least a quarter of the index, is built beside the index as a new
// one (see rebuildLocked); smaller ones go through the writer in one transaction.
constexpr size_t kRebuildFrom = 1000;
// How often a write whose failure may pass is made (see IndexPlace::MayRetry).
constexpr int kWriteAttempts = 8;
// Xapian keeps a shard's pending postings in ordered maps keyed by term; past a few thousand
// documents those lookups miss the cache on every level, so shards commit this often.
constexpr size_t kShardCommitEvery = 1000;
constexpr unsigned kMaxShards = 4;

const FieldSpec* findField(std::string_view name) {
  if (name.empty()) name = "_all";
  for (const FieldSpec& f : kFields) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

bool isASCII(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Positions serve phrases only, and a phrase never holds a Han character (such text takes the
// Chinese path), so Han terms go in without them.
bool wantsPositions(std::string_view term, TokenType type) {
  if (type == TokenType::kIdeographic) return false;
  if (term.empty() || term.size() > kMaxTermBytes) return false;
  return isASCII(term) || !HasHan(term);
}

std::string idTerm(int64_t itemID) { return std::string(kIdPrefix) + std::to_string(itemID); }

std::optional<int64_t> parseID(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  int64_t id = 0;
  const char* first = &digits.front();
  const char* last = first + digits.size();
  auto [end, ec] = std::from_chars(first, last, id);
  if (ec != std::errc() || end != last) return std::nullopt;
  return id;
}

// The item id an id term names (see idTerm).
std::optional<int64_t> itemIDOfTerm(std::string_view term) {
  if (!term.starts_with(kIdPrefix)) return std::nullopt;
  return parseID(term.substr(kIdPrefix.size()));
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

// What a hit reads back: the id and as much of the content as the snippet shows, plus one code
// point so that the snippet still knows it was cut. Nothing reads the other fields, which went
// into the document data of earlier indexes after the content; the two empty strings keep the
// content fourth, so hits read both layouts alike.
std::string storedData(const Doc& doc) {
  std::string out;
  putString(out, std::to_string(doc.ItemID));
  putString(out, "");
  putString(out, "");
  putString(out, SnippetSource(doc.Content));
  return out;
}

struct StoredHead {
  int64_t itemID = 0;
  std::string_view content;
};

StoredHead readStored(std::string_view data) {
  StoredHead head;
  std::string_view id, skip;
  if (!getString(data, &id)) return head;
  head.itemID = parseID(id).value_or(0);
  // The two empty strings before the content (see storedData).
  for (int i = 0; i < 2; ++i) {
    if (!getString(data, &skip)) return head;
  }
  getString(data, &head.content);
  return head;
}

std::optional<double> secondsOf(std::string_view rfc3339) {
  auto t = ParseRFC3339(rfc3339);
  if (!t) return std::nullopt;
  return std::chrono::duration<double>(t->time.time_since_epoch()).count();
}

size_t codePoints(std::string_view s, std::u32string* out) {
  out->clear();
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const int32_t n = static_cast<int32_t>(s.size());
  int32_t i = 0;
  while (i < n) {
    UChar32 c = 0;
    U8_NEXT(p, i, n, c);  // NOLINT(bugprone-inc-dec-in-conditions): ICU's own macro
    out->push_back(static_cast<char32_t>(c < 0 ? 0xFFFD : c));
  }
  return out->size();
}

// Levenshtein distance of a and b when it is at most `max`, else max + 1.
int editDistance(const std::u32string& a, const std::u32string& b, int max) {
  const size_t n = a.size(), m = b.size();
  if ((n > m ? n - m : m - n) > static_cast<size_t>(max)) return max + 1;
  std::vector<int> prev(m + 1), cur(m + 1);
  for (size_t j = 0; j <= m; ++j) prev[j] = static_cast<int>(j);
  for (size_t i = 1; i <= n; ++i) {
    cur[0] = static_cast<int>(i);
    int rowMin = cur[0];
    for (size_t j = 1; j <= m; ++j) {
      cur[j] =
          std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      rowMin = std::min(rowMin, cur[j]);
    }
    if (rowMin > max) return max + 1;
    std::swap(prev, cur);
  }
  return prev[m];
}

// For a fuzzy match of the ASCII word `word` within `edits`: every character of a term that the
// word does not hold costs an edit (an insertion or a substitution), so a term is out of reach
// once it holds edits + 1 such characters, and so is every term that begins the same way up to
// and including that character: their byte length is returned. When that character is not
// ASCII, neither is any character that sorts after it in its place, so the later terms that
// share only the bytes before it are out of reach as well, and that shorter length is returned.
// Over the composite field, whose terms are mostly Han characters and pairs and one date-time per
// item, a scan so jumps from one first character or date prefix to the next.
std::optional<size_t> pastForeign(std::string_view word, std::string_view term, int edits) {
  bool known[128] = {};
  for (unsigned char c : word) known[c] = true;
  int foreign = 0;
  for (size_t i = 0; i < term.size();) {
    const auto c = static_cast<unsigned char>(term[i]);
    if (c < 0x80) {
      if (!known[c] && ++foreign > edits) return i + 1;
      ++i;
      continue;
    }
    if (++foreign > edits) return i;
    // A lead byte's length (one for a stray byte): never fewer bytes than the decoder takes for
    // one character, so the count never exceeds the decoder's.
    i += c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  }
  return std::nullopt;
}

// Xapian's exceptions do not derive from std::exception.
Error currentError() {
  try {
    throw;
  } catch (const Xapian::Error& e) {
    return Error(e.get_description());
  } catch (...) {
    return ErrorFromCurrentException();
  }
}

// An index error as the page shows it: what failed, in words, then the engine's own account,
// which names a full disk or a read-only folder in the system's words (see UserErrorText).
Error indexError(std::string_view failed, const Error& cause) {
  return Error::WithCause(fmt::format("{}（{}）", failed, cause.message()), cause);
}

// A new, empty index, marked as one whose documents all carry their message time as a value.
Xapian::WritableDatabase createIndex(const IndexPlace& place) {
  auto path = place.EmptyIndexPath();
  if (!path) throw std::runtime_error(path.error().message());
  Xapian::WritableDatabase db(*path, Xapian::DB_CREATE);
  db.set_metadata(std::string(kMsgTextComplete), "1");
  db.commit();
  return db;
}

// Gives a document written before kMsgTextSlot existed its message time as a value, read back
// from its msg_time term.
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

Xapian::Query orOf(const std::vector<std::string>& terms) {
  if (terms.empty()) return Xapian::Query::MatchNothing;
  if (terms.size() == 1) return Xapian::Query(terms[0]);
  return Xapian::Query(Xapian::Query::OP_OR, terms.begin(), terms.end());
}

Xapian::Query filterOf(const Xapian::Query& base, const Xapian::Query& filter) {
  return Xapian::Query(Xapian::Query::OP_FILTER, base, filter);
}

// True for a term that begins like an RFC 3339 date-time ("2025-"). The tokenizer cuts words at
// "-", so in the composite field only message times, whole keyword values, look like this.
bool startsLikeTime(std::string_view term) {
  if (term.size() < 5 || term[4] != '-') return false;
  return std::all_of(term.begin(), term.begin() + 4, [](char c) { return c >= '0' && c <= '9'; });
}

// What expanding the patterns of one query (wildcards, regular expressions, fuzzy words) may
// cost, shared by all of them: the terms their scans read, and the terms they hand to the match
// with the postings of those terms, which the match merges. A pattern gets an even share of what
// the patterns before it left over, so one clause cannot starve the others and the whole query
// stays within the bounds. A pattern whose share runs out keeps the best terms it has found that
// fit (the nearest, then the most frequent), so a query always answers, at worst with fewer hits
// than a full expansion would give.
class ExpansionBudget {
 public:
  struct Share {
    size_t reads = 0;
    size_t terms = 0;
    size_t postings = 0;
  };

  ExpansionBudget(Share total, size_t patterns)
      : left_(total), total_(total), patternsLeft_(std::max<size_t>(patterns, 1)) {}

  // The next pattern's share: an even part of what is left.
  Share next() const {
    return {left_.reads / patternsLeft_, left_.terms / patternsLeft_,
            left_.postings / patternsLeft_};
  }

  // Books what the pattern that was given next() used.
  void spend(Share used) {
    left_.reads -= std::min(used.reads, left_.reads);
    left_.terms -= std::min(used.terms, left_.terms);
    left_.postings -= std::min(used.postings, left_.postings);
    if (patternsLeft_ > 1) --patternsLeft_;
  }

  Share used() const {
    return {total_.reads - left_.reads, total_.terms - left_.terms,
            total_.postings - left_.postings};
  }

 private:
  Share left_;
  Share total_;
  size_t patternsLeft_;
};

// Turns parsed clauses into a Xapian query, expanding patterns against the reader's terms within
// one ExpansionBudget.
class QueryBuilder {
 public:
  QueryBuilder(const Xapian::Database& db, const ChineseTokenizer& tokenizer,
               const std::vector<Clause>& clauses)
      : db_(db),
        tokenizer_(tokenizer),
        budget_({kExpansionReads, kMaxExpansions, kExpansionPostings},
                std::count_if(clauses.begin(), clauses.end(),
                              [](const Clause& c) {
                                return c.kind == ClauseKind::kWildcard ||
                                       c.kind == ClauseKind::kRegex || c.fuzziness >= 0;
                              })),
        timesInValues_(db.get_metadata(std::string(kMsgTextComplete)) == "1") {}

  Xapian::Query build(const std::vector<Clause>& clauses) {
    std::vector<Xapian::Query> must, should, mustNot;
    for (const Clause& c : clauses) {
      std::optional<Xapian::Query> q = clauseQuery(c);
      if (!q) continue;  // analysis left nothing: the clause is dropped
      Xapian::Query query = *q;
      if (c.boost != 1) query = Xapian::Query(Xapian::Query::OP_SCALE_WEIGHT, query, c.boost);
      (c.occur == Occur::kMust     ? must
       : c.occur == Occur::kShould ? should
                                   : mustNot)
          .push_back(query);
    }
    Xapian::Query base;
    if (!must.empty()) {
      base = Xapian::Query(Xapian::Query::OP_AND, must.begin(), must.end());
      if (!should.empty()) {
        base = Xapian::Query(Xapian::Query::OP_AND_MAYBE, base,
                             Xapian::Query(Xapian::Query::OP_OR, should.begin(), should.end()));
      }
    } else if (!should.empty()) {
      base = Xapian::Query(Xapian::Query::OP_OR, should.begin(), should.end());
    } else if (!mustNot.empty()) {
      base = Xapian::Query(Xapian::Query::OP_SCALE_WEIGHT, Xapian::Query::MatchAll, 0);
    } else {
      return Xapian::Query::MatchNothing;
    }
    if (!mustNot.empty()) {
      base = Xapian::Query(Xapian::Query::OP_AND_NOT, base,
                           Xapian::Query(Xapian::Query::OP_OR, mustNot.begin(), mustNot.end()));
    }
    return base;
  }

 private:
  // The analysed terms of `text` for the field, prefixed, each once, in order.
  std::vector<std::string> analyse(const FieldSpec& f, std::string_view text) const {
    std::vector<std::string> terms;
    if (f.analyzer == Analyzer::kKeyword) {
      if (!text.empty() && text.size() <= kMaxTermBytes)
        terms.push_back(std::string(f.prefix) + std::string(text));
      return terms;
    }
    std::unordered_set<std::string> seen;
    for (const Token& t : tokenizer_.Tokenize(text)) {
      if (t.term.empty() || t.term.size() > kMaxTermBytes) continue;
      std::string term = std::string(f.prefix) + t.term;
      if (seen.insert(term).second) terms.push_back(std::move(term));
    }
    return terms;
  }

  struct Scanned {
    std::vector<std::string> terms;
    ExpansionBudget::Share used;
  };

  // The terms of the field from `literal` on that `keep` accepts, given without the field's
  // prefix: it answers the term's edit distance (0 for a pattern's match), or nothing. Reads at
  // most share.reads terms and keeps, of the best share.terms (the nearest, then the most
  // frequent, then the first), those whose postings fit into share.postings. `deadEnd`, given a
  // term that is not kept, may name a byte length n such that no term from this one on that
  // shares its first n bytes can be kept; the scan then jumps past all of them.
  template <typename Keep, typename DeadEnd>
  Scanned scan(const FieldSpec& f, std::string_view literal, ExpansionBudget::Share share,
               Keep keep, DeadEnd deadEnd) const {
    struct Candidate {
      std::string term;
      int distance;
      Xapian::doccount freq;
      size_t order;
      bool operator<(const Candidate& o) const {
        if (distance != o.distance) return distance < o.distance;
        if (freq != o.freq) return freq > o.freq;
        return order < o.order;
      }
    };
    std::vector<Candidate> best;
    auto trim = [&] {
      if (best.size() <= share.terms) return;
      std::nth_element(best.begin(), best.begin() + static_cast<ptrdiff_t>(share.terms),
                       best.end());
      best.resize(share.terms);
    };
    Scanned out;
    if (share.terms == 0) return out;
    const std::string start = std::string(f.prefix) + std::string(literal);
    auto it = db_.allterms_begin(start);
    const auto end = db_.allterms_end(start);
    // The composite field has no prefix: step over the prefixed fields' terms.
    if (f.prefix.empty() && literal.empty()) it.skip_to("\x02");
    size_t order = 0;
    for (; it != end && out.used.reads < share.reads; ++out.used.reads) {
      const std::string term = *it;
      if (f.prefix.empty() && !term.empty() && term[0] == '\x01') {
        ++it;
        continue;
      }
      const std::string_view bare = std::string_view(term).substr(f.prefix.size());
      if (std::optional<int> distance = keep(bare)) {
        best.push_back({term, *distance, it.get_termfreq(), order++});
        if (best.size() >= 2 * share.terms) trim();
      } else if (std::optional<size_t> dead = deadEnd(bare)) {
        std::string next = term.substr(0, f.prefix.size() + *dead);
        // The least string after every string that begins with `next`.
        while (!next.empty() && static_cast<unsigned char>(next.back()) == 0xFF) next.pop_back();
        if (next.size() <= f.prefix.size()) break;
        next.back() = static_cast<char>(static_cast<unsigned char>(next.back()) + 1);
        it.skip_to(next);
        continue;
      }
      ++it;
    }
    trim();
    std::sort(best.begin(), best.end());
    std::vector<Candidate> taken;
    for (Candidate& c : best) {
      if (out.used.postings + c.freq > share.postings) continue;
      out.used.postings += c.freq;
      taken.push_back(std::move(c));
    }
    std::sort(taken.begin(), taken.end(),
              [](const Candidate& a, const Candidate& b) { return a.order < b.order; });
    for (Candidate& c : taken) out.terms.push_back(std::move(c.term));
    out.used.terms = out.terms.size();
    return out;
  }

  static std::optional<size_t> noDeadEnd(std::string_view) { return std::nullopt; }

  Xapian::Query fuzzyQuery(const Clause& c, const FieldSpec& f,
                           const std::vector<std::string>& terms) {
    const ExpansionBudget::Share share = budget_.next();
    ExpansionBudget perTerm(share, terms.size());
    std::vector<std::string> expanded;
    std::u32string want, have;
    for (const std::string& term : terms) {
      const ExpansionBudget::Share mine = perTerm.next();
      const std::string_view bare = std::string_view(term).substr(f.prefix.size());
      // The word itself, however little of the budget is left: as a plain word it costs nothing.
      const Xapian::doccount exact = db_.get_termfreq(term);
      if (exact > 0) expanded.push_back(term);
      codePoints(bare, &want);
      auto keep = [&](std::string_view t) -> std::optional<int> {
        // Most terms differ in length by more than the edits allowed: count first.
        size_t n = 0;
        for (unsigned char ch : t) n += (ch & 0xC0) != 0x80;
        const size_t diff = n > want.size() ? n - want.size() : want.size() - n;
        if (diff > static_cast<size_t>(c.fuzziness) || t == bare) return std::nullopt;
        codePoints(t, &have);
        const int distance = editDistance(want, have, c.fuzziness);
        if (distance > c.fuzziness) return std::nullopt;
        return distance;
      };
      Scanned found =
          isASCII(bare)
              ? scan(f, "", mine, keep,
                     [&](std::string_view t) { return pastForeign(bare, t, c.fuzziness); })
              : scan(f, "", mine, keep, noDeadEnd);
      perTerm.spend(found.used);
      expanded.insert(expanded.end(), found.terms.begin(), found.terms.end());
    }
    budget_.spend(perTerm.used());
    return orOf(expanded);
  }

  Xapian::Query patternQuery(const Clause& c, const FieldSpec& f) {
    const ExpansionBudget::Share share = budget_.next();
    const RE2 re(c.text, PatternOptions());
    if (!re.ok()) {  // the parser compiled it already
      budget_.spend({});
      return Xapian::Query::MatchNothing;
    }
    std::string literal = c.literalPrefix;
    if (c.kind == ClauseKind::kRegex) {
      std::string lo, hi;
      if (re.PossibleMatchRange(&lo, &hi, 16)) {
        size_t k = 0;
        while (k < lo.size() && k < hi.size() && lo[k] == hi[k]) ++k;
        literal = lo.substr(0, k);
      }
    }
    // Every message time is a term of msg_time and of the composite field, so a trailing * after
    // the beginning of a time ("2025*") reaches one term per message. The message time is also a
    // value, where one range finds every message whose time begins with the literal. Where every
    // document has that value, the scan leaves the times to the range.
    std::optional<Xapian::Query> times;
    bool scanTimes = true;
    if (c.kind == ClauseKind::kWildcard && c.prefixOnly &&
        (f.name == "_all" || f.name == "msg_time")) {
      times = Xapian::Query(Xapian::Query::OP_VALUE_RANGE, kMsgTextSlot, literal, literal + "\xff");
      scanTimes = !timesInValues_;
    }
    Scanned found;
    if (f.name != "msg_time" || scanTimes) {
      auto matches = [&](std::string_view t) -> std::optional<int> {
        if (!scanTimes && startsLikeTime(t)) return std::nullopt;
        if (!RE2::FullMatch(t, re)) return std::nullopt;
        return 0;
      };
      auto pastTimes = [&](std::string_view t) -> std::optional<size_t> {
        if (!scanTimes && startsLikeTime(t)) return 5;  // every term beginning "2025-"
        return std::nullopt;
      };
      found = scan(f, literal, share, matches, pastTimes);
    }
    budget_.spend(found.used);
    Xapian::Query terms = orOf(found.terms);
    if (!times) return terms;
    if (found.terms.empty()) return *times;
    return Xapian::Query(Xapian::Query::OP_OR, terms, *times);
  }

  std::optional<Xapian::Query> clauseQuery(const Clause& c) {
    const FieldSpec* f = findField(c.field);
    if (f == nullptr) return Xapian::Query::MatchNothing;  // the parser knows only our fields
    switch (c.kind) {
      case ClauseKind::kWord: {
        if (f->analyzer == Analyzer::kNumber) {
          if (c.fuzziness >= 0) budget_.spend({});
          if (!c.isNumber) return Xapian::Query::MatchNothing;
          return Xapian::Query(Xapian::Query::OP_VALUE_RANGE, kItemIDSlot,
                               Xapian::sortable_serialise(c.number),
                               Xapian::sortable_serialise(c.number));
        }
        std::vector<std::string> terms = analyse(*f, c.text);
        if (terms.empty()) {
          if (c.fuzziness >= 0) budget_.spend({});
          return std::nullopt;
        }
        if (c.fuzziness < 0) return orOf(terms);
        return fuzzyQuery(c, *f, terms);
      }
      case ClauseKind::kPhrase: {
        if (f->analyzer == Analyzer::kNumber) return Xapian::Query::MatchNothing;
        std::vector<std::string> terms;
        if (f->analyzer == Analyzer::kKeyword) {
          terms = analyse(*f, c.text);
        } else {
          for (const Token& t : tokenizer_.Tokenize(c.text)) {
            if (!t.term.empty() && t.term.size() <= kMaxTermBytes)
              terms.push_back(std::string(f->prefix) + t.term);
          }
        }
        if (terms.empty()) return std::nullopt;
        if (terms.size() == 1) return Xapian::Query(terms[0]);
        return Xapian::Query(Xapian::Query::OP_PHRASE, terms.begin(), terms.end(), terms.size());
      }
      case ClauseKind::kWildcard:
      case ClauseKind::kRegex: {
        if (f->analyzer == Analyzer::kNumber) {
          budget_.spend({});
          return Xapian::Query::MatchNothing;
        }
        return patternQuery(c, *f);
      }
      case ClauseKind::kRange: {
        double bound = c.number;
        Xapian::valueno slot = kItemIDSlot;
        if (c.isDate) {
          auto seconds = secondsOf(c.text);  // the parser read it already
          if (!seconds || f->name != "msg_time") return Xapian::Query::MatchNothing;
          bound = *seconds;
          slot = kMsgTimeSlot;
        } else if (f->analyzer != Analyzer::kNumber) {
          return Xapian::Query::MatchNothing;
        }
        const double inf = std::numeric_limits<double>::infinity();
        if (c.op == ">") bound = std::nextafter(bound, inf);
        if (c.op == "<") bound = std::nextafter(bound, -inf);
        const bool lower = c.op[0] == '>';
        return Xapian::Query(lower ? Xapian::Query::OP_VALUE_GE : Xapian::Query::OP_VALUE_LE, slot,
                             Xapian::sortable_serialise(bound));
      }
    }
    return Xapian::Query::MatchNothing;
  }

  const Xapian::Database& db_;
  const ChineseTokenizer& tokenizer_;
  ExpansionBudget budget_;
  const bool timesInValues_;
};

class XapianEngine final : public Engine {
 public:
  XapianEngine(IndexPlace place, Xapian::WritableDatabase writer)
      : place_(std::move(place)), writer_(std::move(writer)) {}

  Status Index(const Doc& doc) override {
    return write("更新搜索索引失败", [&](Xapian::WritableDatabase& db) {
      db.replace_document(idTerm(doc.ItemID), document(doc));
    });
  }

  Status BulkIndex(const std::vector<Doc>& docs) override {
    if (docs.empty()) return {};
    std::lock_guard lock(writeMu_);
    if (auto ready = writerLocked(); !ready) return ready;
    try {
      if (docs.size() >= kRebuildFrom && docs.size() * 4 >= writer_->get_doccount()) {
        return rebuildLocked(docs);
      }
    } catch (...) {
      return Fail(indexError(kBulkFailed, currentError()));
    }
    return writeLocked(kBulkFailed, [&](Xapian::WritableDatabase& db) {
      // Replacing by id term makes Xapian look the term up in its pending changes for every
      // document, which grows with the batch; the document numbers are found once up front.
      std::unordered_map<int64_t, Xapian::docid> existing;
      for (const Doc& doc : docs) {
        const std::string term = idTerm(doc.ItemID);
        auto it = db.postlist_begin(term);
        if (it != db.postlist_end(term)) existing[doc.ItemID] = *it;
      }
      // A failure part-way leaves nothing: writeLocked drops the writer and its transaction.
      db.begin_transaction(true);
      for (const Doc& doc : docs) {
        auto found = existing.find(doc.ItemID);
        if (found != existing.end()) {
          db.replace_document(found->second, document(doc));
        } else {
          existing[doc.ItemID] = db.add_document(document(doc));
        }
      }
      db.commit_transaction();
    });
  }

  Status Remove(int64_t itemID) override {
    return write("从搜索索引删除失败",
                 [&](Xapian::WritableDatabase& db) { db.delete_document(idTerm(itemID)); });
  }

  Result<uint64_t> DocCount() override {
    std::lock_guard lock(writeMu_);
    if (auto ready = writerLocked(); !ready) return Fail(ready.error());
    try {
      return writer_->get_doccount();
    } catch (...) {
      return Fail(indexError("读取搜索索引的文档数失败", currentError()));
    }
  }

  Result<std::vector<int64_t>> ItemIDs() override {
    std::lock_guard lock(writeMu_);
    if (auto ready = writerLocked(); !ready) return Fail(ready.error());
    try {
      std::vector<int64_t> ids;
      const std::string prefix(kIdPrefix);
      for (auto t = writer_->allterms_begin(prefix); t != writer_->allterms_end(prefix); ++t) {
        if (auto id = itemIDOfTerm(*t)) ids.push_back(*id);
      }
      std::sort(ids.begin(), ids.end());  // terms sort as text: "10" before "9"
      return ids;
    } catch (...) {
      return Fail(indexError("读取搜索索引的条目失败", currentError()));
    }
  }

  Result<std::vector<Hit>> Search(const std::string& queryText, const Filter& filter,
                                  int limit) override {
    std::optional<std::vector<Clause>> clauses;
    std::optional<std::vector<std::string>> cjk;
    const bool all = queryText.empty() || queryText == "*";
    if (!all) {
      cjk = buildCJKQuery(queryText);
      if (!cjk) {
        auto parsed = ParseQueryString(queryText);
        if (!parsed) return Fail(searchFailed(parsed.error()));
        clauses = std::move(*parsed);
      }
    }
    std::optional<Error> lastError;
    for (int attempt = 0; attempt < kSearchAttempts; ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1 << (attempt - 1)));
      // Glass lets a reader keep its revision while one commit follows; a second one reuses its
      // blocks. A search slower than two commits (a busy machine, a sanitizer) is overtaken
      // again and again while single items are indexed, so the last attempt keeps writers out.
      std::unique_lock<std::mutex> quiet;
      if (attempt + 1 == kSearchAttempts) quiet = std::unique_lock(writeMu_);
      auto reader = acquireReader();
      if (!reader) {
        lastError = reader.error();  // opened midway through a swap of the directory
        continue;
      }
      try {
        // Only this engine writes the index: a reader that has seen the last commit is
        // current. Not reopening spares the version file a read, which on Windows keeps a
        // commit from replacing it for that moment.
        const uint64_t commits = commits_.load();
        if (attempt > 0 || reader->commits != commits) {
          reader->db->reopen();
          reader->commits = commits;
        }
        auto hits = run(*reader->db, all, cjk, clauses, filter, std::max(limit, 1));
        releaseReader(std::move(*reader));
        if (!hits) return Fail(searchFailed(hits.error()));
        return hits;
      } catch (const Xapian::DatabaseModifiedError&) {
        lastError = currentError();
        releaseReader(std::move(*reader));
      } catch (const Xapian::DatabaseCorruptError&) {
        // Seen transiently while a writer is busy; a fresh reader sees a whole revision.
        lastError = currentError();
      } catch (...) {
        // A reader that was opened before a bulk index swapped the directory may fail in any
        // way: a fresh one reads the current index.
        if (!stale(*reader)) return Fail(searchFailed(indexError(kReadFailed, currentError())));
        lastError = currentError();
      }
    }
    return Fail(searchFailed(indexError(kReadFailed, *lastError)));
  }

  Status Reset() override {
    std::lock_guard lock(writeMu_);
    {
      std::lock_guard readers(readerMu_);
      readers_.clear();
      ++generation_;
    }
    dropWriter();
    if (auto removed = place_.Remove(); !removed) {
      return Fail(indexError("无法删除旧的搜索索引", removed.error()));
    }
    try {
      writer_ = createIndex(place_);
    } catch (...) {
      return Fail(indexError(kCreateFailed, currentError()));
    }
    closed_ = false;
    return {};
  }

  Status Close() override {
    std::lock_guard lock(writeMu_);
    {
      std::lock_guard readers(readerMu_);
      readers_.clear();
    }
    closed_ = true;
    if (!writer_) return {};
    try {
      writer_->close();
      writer_.reset();
    } catch (...) {
      writer_.reset();
      return Fail(indexError("关闭搜索索引失败", currentError()));
    }
    return {};
  }

  static constexpr std::string_view kCreateFailed = "无法创建搜索索引";

 private:
  static constexpr std::string_view kBulkFailed = "批量写入搜索索引失败";
  static constexpr std::string_view kReadFailed = "读取搜索索引出错";

  // The error of a search, as the page shows it: a query the parser refused keeps its own words
  // (where it goes wrong and what to write), which say what failed.
  static Error searchFailed(const Error& cause) {
    return Error::WithCause(fmt::format("搜索失败：{}", cause.message()), cause);
  }

  template <typename F>
  Status write(std::string_view failed, F&& apply) {
    std::lock_guard lock(writeMu_);
    return writeLocked(failed, std::forward<F>(apply));
  }

  // The writer, opened again when a failed write left none. Xapian gives up a writer whose commit
  // failed, and opening a new one fails for as long as the disk refuses writes (full, or the
  // folder read-only): so every write tries again, and the first one after the disk recovers
  // works. Only Close ends that. Called with writeMu_ held.
  Status writerLocked() {
    if (writer_) return {};
    if (closed_) return Fail(Error("搜索索引已关闭"));
    try {
      writer_.emplace(place_.Live(), Xapian::DB_OPEN);
    } catch (...) {
      writer_.reset();
      return Fail(indexError("无法以写入方式打开搜索索引", currentError()));
    }
    return {};
  }

  // A write that fails drops its writer, which the next write replaces (writerLocked): a writer
  // that kept the failed write's changes would commit them with the next write. A failure the
  // platform calls passing is tried again a few times, the whole write, as Xapian dropped it.
  // `failed` says what failed, in the words the page shows.
  template <typename F>
  Status writeLocked(std::string_view failed, F&& apply) {
    removeRetired();
    for (int attempt = 1;; ++attempt) {
      if (auto ready = writerLocked(); !ready) return ready;
      try {
        apply(*writer_);
        writer_->commit();
        ++commits_;
        return {};
      } catch (...) {
        Error error = indexError(failed, currentError());
        dropWriter();
        if (attempt >= kWriteAttempts || !IndexPlace::MayRetry(error))
          return Fail(std::move(error));
        std::this_thread::sleep_for(std::chrono::milliseconds(5 * attempt));
      }
    }
  }

  // Removes the indexes that rebuilds replaced. On Windows a file a search still has open cannot
  // be removed, so an old index the searches of the moment of its swap held stays until a later
  // write finds them done (or the next start, see IndexPlace::RemoveLeftovers).
  void removeRetired() {
    std::erase_if(retired_, [](const fs::path& path) {
      std::error_code ec;
      fs::remove_all(path, ec);
      return !ec;
    });
  }

  // Closes the writer, discarding what it has not committed; a writer that cannot close
  // cleanly (one whose commit failed) is dropped all the same.
  void dropWriter() {
    try {
      if (writer_) writer_->close();
    } catch (...) {
      Logf("search index: closing the writer: {}", currentError().message());
    }
    writer_.reset();
  }

  // A large batch (a rebuild) is written as a new index beside the live one and exchanged with
  // it, rather than through the writer. Xapian's writer keeps the postings of uncommitted
  // documents in ordered maps keyed by term: over a batch of thousands of documents with a few
  // hundred terms each, nearly every lookup misses the cache, and the flushes into a growing
  // B-tree leave its blocks part-filled. So the batch (a later duplicate id winning) and the live
  // documents it does not replace are split between up to one thread per core, each writing a
  // private shard that commits every kShardCommitEvery documents, in place and without syncs;
  // the shards are compacted into one index with full blocks, synced, and swapped in. Searches
  // read the old index up to the swap and the whole new one after it, so the batch still
  // becomes visible at once; it is durable when this returns. Called with writeMu_ held.
  Status rebuildLocked(const std::vector<Doc>& docs) {
    std::vector<const Doc*> batch;
    std::unordered_map<int64_t, size_t> slot;
    batch.reserve(docs.size());
    for (const Doc& doc : docs) {
      auto [it, fresh] = slot.try_emplace(doc.ItemID, batch.size());
      if (fresh) {
        batch.push_back(&doc);
      } else {
        batch[it->second] = &doc;
      }
    }
    std::vector<Xapian::docid> kept;
    const std::string idPrefix(kIdPrefix);
    for (auto it = writer_->allterms_begin(idPrefix); it != writer_->allterms_end(idPrefix); ++it) {
      const std::string term = *it;
      if (auto id = itemIDOfTerm(term); id && slot.contains(*id)) continue;
      for (auto p = writer_->postlist_begin(term); p != writer_->postlist_end(term); ++p) {
        kept.push_back(*p);
      }
    }
    std::sort(kept.begin(), kept.end());

    // The work is the kept documents, then the batch. Shard 0 alone reads the live index, so it
    // takes every kept document; the rest is shared out evenly.
    const size_t total = kept.size() + batch.size();
    const size_t wanted = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, kMaxShards);
    const size_t shards = std::min(wanted, std::max<size_t>(1, total / kShardCommitEvery));
    std::vector<size_t> bounds = {0, std::max(kept.size(), (total + shards - 1) / shards)};
    for (size_t k = 1; k < shards; ++k) {
      const size_t left = total - std::min(total, bounds.back());
      bounds.push_back(bounds.back() + (left + (shards - k) - 1) / (shards - k));
    }
    for (size_t& b : bounds) b = std::min(b, total);

    const fs::path fresh = place_.Fresh();
    const std::string live = place_.Live();
    std::vector<fs::path> shardPaths;
    shardPaths.reserve(shards);
    for (size_t k = 0; k < shards; ++k) {
      shardPaths.push_back(live + ".shard" + std::to_string(k));
    }
    auto removeTemporaries = [&] {
      std::error_code ec;
      for (const auto& path : shardPaths) fs::remove_all(path, ec);
      fs::remove_all(fresh, ec);
    };
    removeTemporaries();

    std::vector<std::optional<Error>> failures(shards);
    std::atomic<bool> failed = false;
    auto writeShard = [&](size_t k) {
      try {
        Xapian::WritableDatabase shard(shardPaths[k].string(), Xapian::DB_CREATE_OR_OVERWRITE |
                                                                   Xapian::DB_NO_SYNC |
                                                                   Xapian::DB_DANGEROUS);
        std::optional<Xapian::Database> current;
        if (bounds[k] < kept.size()) current.emplace(live);
        // Compaction takes the metadata of the first shard that has it.
        if (k == 0) shard.set_metadata(std::string(kMsgTextComplete), "1");
        for (size_t i = bounds[k]; i < bounds[k + 1] && !failed; ++i) {
          if (i < kept.size()) {
            Xapian::Document d = current->get_document(kept[i]);
            addMsgText(d);
            shard.add_document(d);
          } else {
            shard.add_document(document(*batch[i - kept.size()]));
          }
          if ((i - bounds[k] + 1) % kShardCommitEvery == 0) shard.commit();
        }
        shard.commit();
        shard.close();
      } catch (...) {
        failures[k] = currentError();
        failed = true;
      }
    };
    {
      std::vector<std::jthread> threads;
      for (size_t k = 1; k < shards; ++k) threads.emplace_back(writeShard, k);
      writeShard(0);
    }
    for (const auto& f : failures) {
      if (f) {
        removeTemporaries();
        return Fail(indexError(kBulkFailed, *f));
      }
    }

    try {
      Xapian::Database all;
      for (size_t k = 0; k < shards; ++k) {
        if (bounds[k] < bounds[k + 1]) all.add_database(Xapian::Database(shardPaths[k].string()));
      }
      all.compact(fresh.string());
      all.close();
    } catch (...) {
      Error error = currentError();
      removeTemporaries();
      return Fail(indexError(kBulkFailed, error));
    }
    for (const auto& path : shardPaths) {
      std::error_code ec;
      fs::remove_all(path, ec);
    }

    dropWriter();
    auto replaced = place_.Replace(fresh);
    {
      std::lock_guard readers(readerMu_);
      readers_.clear();
      ++generation_;
    }
    // The old index after a swap, else the unused new one.
    retired_.push_back(replaced ? *replaced : fresh);
    removeRetired();
    if (!replaced) {
      return Fail(indexError(fmt::format("{}：无法用新写好的索引替换 {}", kBulkFailed, live),
                             replaced.error()));
    }
    // A failure here leaves no writer; the next write opens one again.
    if (auto ready = writerLocked(); !ready) return ready;
    return {};
  }

  // One document under construction: its terms, and the frequency the length pad must make up.
  struct DocumentBuilder {
    Xapian::Document d;
    Xapian::termpos base = 1;
    Xapian::termcount compositeOnly = 0;
  };

  // The terms of one value of a field, prefixed and in the composite field, with positions
  // only where a phrase can use them, then a gap so that no phrase spans two values. A phrase
  // never holds a Han character and matches only at consecutive positions, so a word keeps its
  // positions only when a neighbouring word can keep them too; a keyword value is one term
  // with no neighbour at all. The character terms go into the composite field alone: only
  // Chinese queries look for them, and those look nowhere else.
  void addValue(DocumentBuilder& b, const FieldSpec& f, std::string_view value) const {
    if (value.empty()) return;
    if (f.analyzer == Analyzer::kKeyword) {
      if (value.size() > kMaxTermBytes) return;
      b.d.add_term(std::string(f.prefix) + std::string(value));
      b.d.add_term(std::string(value));
      b.base += 1 + kPositionGap;
      return;
    }
    // The word terms, at positions 0, 1, 2, ..., and then the character terms, each taken one
    // at a time rather than all held at once (a 10 MiB text has millions of them). Whether a
    // word keeps its position depends on its neighbours, so each waits for the next one. Terms
    // without positions are counted first and added once each with their count: the document
    // keeps its terms in an ordered map, and millions of lookups there (most of them misses in
    // the cache) took seconds for a long text.
    Xapian::termpos last = 0;
    struct Held {
      std::string term;
      Xapian::termpos position = 0;
      bool canPosition = false;
    };
    std::optional<Held> held;
    bool previousCanPosition = false;
    std::unordered_map<std::string, Xapian::termcount> unpositioned;
    auto add = [&](const Held& w, bool nextCanPosition) {
      if (w.term.empty() || w.term.size() > kMaxTermBytes) return;
      last = std::max(last, w.position);
      if (w.canPosition && (previousCanPosition || nextCanPosition)) {
        b.d.add_posting(std::string(f.prefix) + w.term, b.base + w.position);
        b.d.add_posting(w.term, b.base + w.position);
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
      } else {
        held = Held{std::string(t.term), t.position, can};
      }
    });
    if (held) add(*held, false);
    for (const auto& [term, count] : unpositioned) {
      b.d.add_term(std::string(f.prefix) + term, count);
      b.d.add_term(term, count);
    }
    std::unordered_map<std::string_view, Xapian::termcount> characters;  // views into `value`
    ChineseTokenizer::ForEachCharacterTerm(value, words,
                                           [&](const ChineseTokenizer::CharacterTerm& t) {
                                             last = std::max<Xapian::termpos>(last, t.position);
                                             ++characters[t.term];
                                           });
    for (const auto& [term, count] : characters) {
      b.d.add_term(std::string(term), count);
      b.compositeOnly += count;
    }
    b.base += last + 1 + kPositionGap;
  }

  Xapian::Document document(const Doc& doc) const {
    DocumentBuilder b;
    auto field = [](std::string_view name) -> const FieldSpec& { return *findField(name); };
    addValue(b, field("sender"), doc.Sender);
    addValue(b, field("title"), doc.Title);
    addValue(b, field("content"), doc.Content);
    addValue(b, field("note"), doc.Note);
    for (const auto& a : doc.Attachments) addValue(b, field("attachments"), a);
    addValue(b, field("attachment_text"), doc.AttachmentText);
    addValue(b, field("kind"), doc.Kind);
    addValue(b, field("msg_time"), doc.MsgTime);
    addValue(b, field("node_path"), doc.NodePath);
    for (const auto& t : doc.Tags) addValue(b, field("tags"), t);
    Xapian::Document& d = b.d;
    if (b.compositeOnly > 0) d.add_term(std::string(kLengthPadTerm), b.compositeOnly);
    d.add_boolean_term(idTerm(doc.ItemID));
    d.add_value(kItemIDSlot, Xapian::sortable_serialise(static_cast<double>(doc.ItemID)));
    if (auto seconds = secondsOf(doc.MsgTime)) {
      d.add_value(kMsgTimeSlot, Xapian::sortable_serialise(*seconds));
    }
    if (!doc.MsgTime.empty()) d.add_value(kMsgTextSlot, doc.MsgTime);
    d.set_data(storedData(doc));
    return d;
  }

  Result<std::vector<Hit>> run(Xapian::Database& db, bool all,
                               const std::optional<std::vector<std::string>>& cjk,
                               const std::optional<std::vector<Clause>>& clauses,
                               const Filter& filter, int limit) {
    Xapian::Query query;
    if (all) {
      query = Xapian::Query(Xapian::Query::OP_SCALE_WEIGHT, Xapian::Query::MatchAll, 0);
    } else if (cjk) {
      query = Xapian::Query(Xapian::Query::OP_AND, cjk->begin(), cjk->end());
    } else {
      QueryBuilder builder(db, tokenizer_, *clauses);
      query = builder.build(*clauses);
    }
    if (!filter.Kind.empty()) {
      // Scored like any other clause, so it adds its share as the classic rule has it.
      query = Xapian::Query(Xapian::Query::OP_AND, query,
                            Xapian::Query(std::string(findField("kind")->prefix) + filter.Kind));
    }
    if (!filter.NodePath.empty()) {
      query = filterOf(
          query, Xapian::Query(Xapian::Query::OP_WILDCARD,
                               std::string(findField("node_path")->prefix) + filter.NodePath));
    }
    if (!filter.DateFrom.empty() || !filter.DateTo.empty()) {
      const auto from = secondsOf(filter.DateFrom);
      double to = std::chrono::duration<double>(
                      (Clock::now() + std::chrono::hours(24) * 36500).time_since_epoch())
                      .count();
      if (auto parsed = secondsOf(filter.DateTo)) to = *parsed;
      const double below = std::nextafter(to, -std::numeric_limits<double>::infinity());
      Xapian::Query range =
          from ? Xapian::Query(Xapian::Query::OP_VALUE_RANGE, kMsgTimeSlot,
                               Xapian::sortable_serialise(*from), Xapian::sortable_serialise(below))
               : Xapian::Query(Xapian::Query::OP_VALUE_LE, kMsgTimeSlot,
                               Xapian::sortable_serialise(below));
      query = filterOf(query, range);
    }
    Xapian::Enquire enquire(db);
    enquire.set_weighting_scheme(TfIdfWeight());
    enquire.set_query(query);
    Xapian::MSet mset = enquire.get_mset(0, static_cast<Xapian::doccount>(limit));
    std::vector<Hit> hits;
    hits.reserve(mset.size());
    for (auto it = mset.begin(); it != mset.end(); ++it) {
      const std::string data = it.get_document().get_data();
      const StoredHead head = readStored(data);
      hits.push_back(Hit{head.itemID, it.get_weight(), Snippet(head.content)});
    }
    return hits;
  }

  struct Reader {
    std::unique_ptr<Xapian::Database> db;
    uint64_t generation = 0;
    uint64_t commits = 0;  // commits_ when it last read the index's revision
  };

  Result<Reader> acquireReader() {
    uint64_t generation = 0;
    {
      std::lock_guard lock(readerMu_);
      if (!readers_.empty()) {
        Reader reader = std::move(readers_.back());
        readers_.pop_back();
        return reader;
      }
      generation = generation_;
    }
    try {
      const uint64_t commits = commits_.load();
      return Reader{std::make_unique<Xapian::Database>(place_.Live()), generation, commits};
    } catch (...) {
      return Fail(currentError());
    }
  }

  // A reader of an index that compaction has since replaced is dropped, not pooled.
  void releaseReader(Reader reader) {
    std::lock_guard lock(readerMu_);
    if (reader.generation == generation_) readers_.push_back(std::move(reader));
  }

  bool stale(const Reader& reader) {
    std::lock_guard lock(readerMu_);
    return reader.generation != generation_;
  }

  const IndexPlace place_;
  ChineseTokenizer tokenizer_;
  std::mutex writeMu_;  // Xapian objects are not thread-safe: one writer, one thread at a time
  std::optional<Xapian::WritableDatabase> writer_;
  bool closed_ = false;  // by Close: writes fail from then on instead of reopening the writer
  std::vector<fs::path> retired_;  // replaced indexes not yet removed; guarded by writeMu_
  std::mutex readerMu_;
  std::vector<Reader> readers_;        // idle readers, one per search at a time
  uint64_t generation_ = 0;            // counts the compactions that replaced the index directory
  std::atomic<uint64_t> commits_ = 0;  // counts the writer's commits
};

Xapian::WritableDatabase openOrCreate(const IndexPlace& place) {
  try {
    return Xapian::WritableDatabase(place.Live(), Xapian::DB_OPEN);
  } catch (const Xapian::DatabaseLockError&) {
    throw;
  } catch (const Xapian::Error&) {
    // Missing, empty or damaged: create. Xapian refuses to create over a damaged index, so a
    // damaged one stops start-up until it is removed.
    return createIndex(place);
  }
}

}  // namespace

std::string FieldPrefix(std::string_view field) {
  const FieldSpec* f = findField(field);
  return f == nullptr ? std::string() : std::string(f->prefix);
}

Result<std::unique_ptr<Engine>> Engine::New(const fs::path& indexDir) {
  std::error_code ec;
  fs::create_directories(indexDir, ec);
  if (ec) return Fail(indexError("无法创建搜索索引文件夹", SysError("create", indexDir, ec)));
  const fs::path dbPath = indexDir / kEngineDirName;
  const IndexPlace place(dbPath);
  const fs::path marker = indexDir / ".version";
  std::string current;
  bool readable = false;
  {
    std::ifstream in(marker, std::ios::binary);
    if (in) {
      current.assign(std::istreambuf_iterator<char>(in), {});
      readable = !in.bad();
    }
  }
  if (!readable || current != kIndexVersion) {
    // A failure is only logged: opening below decides.
    if (auto removed = place.Remove(); !removed)
      Logf("search index: {}", removed.error().message());
    std::ofstream out(marker, std::ios::binary | std::ios::trunc);
    out.write(kIndexVersion.data(), static_cast<std::streamsize>(kIndexVersion.size()));
    out.close();
    fs::permissions(marker,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                        fs::perms::others_read,
                    ec);
  }
  try {
    auto engine = std::make_unique<XapianEngine>(place, openOrCreate(place));
    // A rebuild makes its leftovers while it holds Xapian's lock on the live index and lets go
    // of it only for the moment of the swap; the program's storage lock keeps out a second copy.
    place.RemoveLeftovers();
    return engine;
  } catch (const Xapian::DatabaseLockError& e) {
    return Failf("搜索索引 {} 正被另一个进程使用，请先关闭另一个正在运行的窖窖（{}）",
                 dbPath.string(), e.get_msg());
  } catch (...) {
    return Fail(indexError(XapianEngine::kCreateFailed, currentError()));
  }
}

}  // namespace hamlo::search
