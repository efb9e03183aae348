#include "search/xapian_query.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <unordered_set>

#include <re2/re2.h>

#include "search/cjk_query.h"
#include "search/term_source.h"
#include "search/xapian_engine.h"
#include "search/xapian_schema.h"
#include "util/time.h"
#include "util/utf8.h"

namespace hamlo::search {

namespace {

size_t codePoints(std::string_view s, std::u32string* out) {
  out->clear();
  for (size_t pos = 0; pos < s.size();) {
    const UTF8Char c = DecodeUTF8(s, pos, InvalidUTF8::kMaximalSubpart);
    out->push_back(c.valid() ? static_cast<char32_t>(c.code) : 0xFFFD);
    pos += c.length;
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
// The query's word, then an index term.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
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

std::vector<Xapian::Query> scoredTerms(const std::vector<std::string>& terms, TermScoring scoring) {
  std::vector<Xapian::Query> queries;
  queries.reserve(terms.size());
  for (const std::string& term : terms) queries.push_back(ScoredTerm(term, scoring));
  return queries;
}

Xapian::Query orOf(const std::vector<std::string>& terms, TermScoring scoring) {
  if (terms.empty()) return Xapian::Query::MatchNothing;
  if (terms.size() == 1) return ScoredTerm(terms[0], scoring);
  const std::vector<Xapian::Query> queries = scoredTerms(terms, scoring);
  return Xapian::Query(Xapian::Query::OP_OR, queries.begin(), queries.end());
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
  QueryBuilder(const Xapian::Database& db, const ChineseTokenizer& tokenizer, const DocTable* table,
               const std::vector<Clause>& clauses)
      : db_(db),
        tokenizer_(tokenizer),
        scoring_{table},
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
      scoring_.boost = c.boost;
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
        for (char ch : t) n += !IsUTF8Continuation(ch);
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
    return orOf(expanded, scoring_);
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
    Xapian::Query terms = orOf(found.terms, scoring_);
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
        if (c.fuzziness < 0) return orOf(terms, scoring_);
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
        if (terms.size() == 1) return ScoredTerm(terms[0], scoring_);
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
  TermScoring scoring_;  // its boost is the clause's being built
  ExpansionBudget budget_;
  const bool timesInValues_;
};

// Narrows `query` to the filter's kind, folder and message dates.
Xapian::Query filtered(Xapian::Query query, const Filter& filter, const DocTable* table) {
  if (!filter.Kind.empty()) {
    // Scored like any other clause, so it adds its share as the classic rule has it.
    query = Xapian::Query(
        Xapian::Query::OP_AND, query,
        ScoredTerm(std::string(findField("kind")->prefix) + filter.Kind, TermScoring{table}));
  }
  if (!filter.NodePath.empty()) {
    query = filterOf(query,
                     Xapian::Query(Xapian::Query::OP_WILDCARD,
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
  return query;
}

}  // namespace

Result<ReadQuery> readQuery(const std::string& text) {
  ReadQuery read;
  read.all = text.empty() || text == "*";
  if (read.all) return read;
  read.cjk = buildCJKQuery(text);
  if (read.cjk) return read;
  auto parsed = ParseQueryString(text);
  if (!parsed) return Fail(parsed.error());
  read.clauses = std::move(*parsed);
  return read;
}

Xapian::Query searchQuery(const Xapian::Database& db, const ChineseTokenizer& tokenizer,
                          const DocTable* table, const ReadQuery& read, const Filter& filter) {
  Xapian::Query query;
  if (read.all) {
    query = Xapian::Query(Xapian::Query::OP_SCALE_WEIGHT, Xapian::Query::MatchAll, 0);
  } else if (read.cjk) {
    const std::vector<Xapian::Query> terms = scoredTerms(*read.cjk, TermScoring{table});
    query = Xapian::Query(Xapian::Query::OP_AND, terms.begin(), terms.end());
  } else {
    QueryBuilder builder(db, tokenizer, table, read.clauses);
    query = builder.build(read.clauses);
  }
  return filtered(std::move(query), filter, table);
}

}  // namespace hamlo::search
