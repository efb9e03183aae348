// bench/bench_util.h
//
// What the index benchmarks share: a message as a document, the process's CPU time, the load
// average, a folder's size, and the peer every index figure is set beside, SQLite FTS5 with
// the trigram tokenizer.
#pragma once

#include <sqlite3.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "search/engine.h"
#include "synthetic_library.h"

namespace hamlo::bench {

// User plus system CPU time of the process so far: the machine is shared, so wall time alone
// says as much about the other builds as about the index.
inline double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The 1-minute load average: the machine is shared, and the figures mean little without it.
inline std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string first;
  in >> first;
  return first.empty() ? "unknown" : first;
}

// Files a background compaction removes meanwhile count as gone.
inline uint64_t DirBytes(const std::filesystem::path& dir) {
  uint64_t total = 0;
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(dir, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code sizeError;
    if (it->is_regular_file(sizeError)) {
      const uintmax_t size = it->file_size(sizeError);
      if (!sizeError) total += size;
    }
  }
  return total;
}

inline search::Doc ToDoc(const SyntheticMessage& m) {
  search::Doc d;
  d.ItemID = m.id;
  d.Sender = m.sender;
  d.Title = m.title;
  d.Content = m.content;
  d.Attachments = m.attachments;
  d.Kind = m.kind;
  d.MsgTime = m.msgTime;
  d.NodePath = m.nodePath;
  d.Tags = m.tags;
  return d;
}

// The library's sender, title, content and kind in an FTS5 trigram table (with its content) in
// a new database at `path`, in one transaction, checkpointed; returns the open database and
// the milliseconds the inserts took.
inline sqlite3* BuildFts5(const std::filesystem::path& path,
                          const std::vector<SyntheticMessage>& library, double* ms) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db,
               "PRAGMA journal_mode=WAL; CREATE VIRTUAL TABLE t USING fts5(sender, title, content, "
               "kind, tokenize='trigram');",
               nullptr, nullptr, nullptr);
  const auto start = std::chrono::steady_clock::now();
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t(rowid, sender, title, content, kind) VALUES (?,?,?,?,?)",
                     -1, &insert, nullptr);
  for (const auto& m : library) {
    sqlite3_bind_int64(insert, 1, m.id);
    sqlite3_bind_text(insert, 2, m.sender.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 3, m.title.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 4, m.content.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 5, m.kind.c_str(), -1, SQLITE_STATIC);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE);", nullptr, nullptr, nullptr);
  *ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  return db;
}

}  // namespace hamlo::bench
