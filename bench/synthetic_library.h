// bench/synthetic_library.h
//
// A synthetic chat library for benchmarks: messages built from the segmenter's dictionary words
// with realistic lengths (10 to 200 characters), a few senders, tags and folders, some English
// words and a share of file and image items. Deterministic for a seed.
#pragma once

#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "types/types.h"

namespace hamlo::bench {

struct SyntheticMessage {
  int64_t id = 0;
  std::string sender;
  std::string title;
  std::string content;
  std::string kind;
  std::string msgTime;  // RFC 3339
  std::string nodePath;
  std::vector<std::string> tags;
  std::vector<std::string> attachments;
};

// Dictionary words (the first column of a segmenter word list, two to four characters).
inline std::vector<std::string> LoadDictionaryWords(const std::string& path, size_t limit = 60000) {
  std::vector<std::string> words;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line) && words.size() < limit) {
    std::istringstream fields(line);
    std::string word;
    fields >> word;
    // UTF-8 Han characters are three bytes: keep words of two to four of them.
    if (word.size() >= 6 && word.size() <= 12 && static_cast<unsigned char>(word[0]) >= 0xE4) {
      words.push_back(word);
    }
  }
  return words;
}

// The English words some messages carry.
inline constexpr const char* kSyntheticEnglish[] = {"report",  "meeting", "budget",   "travel",
                                                    "invoice", "photo",   "deadline", "project",
                                                    "review",  "summary"};

// What a user pastes: `messages` chat messages as the chat program copies them, eight
// dictionary words each, the last word ("zzpaste<round>x<i>") naming the message.
inline std::string ChatExcerpt(const std::vector<std::string>& words, int messages, int round) {
  std::string text;
  for (int i = 0; i < messages; ++i) {
    text += fmt::format("联系人{} 2026-11-05 14:{:02}:{:02}\n", i % 7, (i / 60) % 60, i % 60);
    for (int w = 0; w < 8; ++w) text += words[(i * 31 + w * 7 + round * 1009) % words.size()];
    text += fmt::format(" zzpaste{}x{}\n\n", round, i);
  }
  return text;
}

// The message as the library's row in folder `nodeID`, captured when it was sent.
inline types::Item ToItem(const SyntheticMessage& m, int64_t nodeID = types::InboxNodeID) {
  types::Item item;
  item.Kind = m.kind;
  item.Title = m.title;
  item.Sender = m.sender;
  item.MsgTime = m.msgTime;
  item.CapturedAt = m.msgTime;
  item.NodeID = nodeID;
  item.ContentText = m.content;
  return item;
}

inline size_t CodePoints(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

inline std::vector<SyntheticMessage> SyntheticLibrary(const std::vector<std::string>& words,
                                                      size_t count, uint32_t seed = 42) {
  static const char* kSenders[] = {"张伟", "李娜", "王芳", "Alice", "刘洋", "陈静"};
  static const char* kTags[] = {"工作", "重要", "家庭", "旅行", "todo", "阅读"};
  std::mt19937 rng(seed);
  std::uniform_int_distribution<size_t> word(0, words.size() - 1);
  std::uniform_int_distribution<int> length(10, 200);
  std::uniform_int_distribution<int> percent(0, 99);
  std::vector<SyntheticMessage> out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    SyntheticMessage m;
    m.id = static_cast<int64_t>(i + 1);
    m.sender = kSenders[rng() % 6];
    const int want = length(rng);
    while (static_cast<int>(CodePoints(m.content)) < want) {
      if (percent(rng) < 8) {
        m.content += " ";
        m.content += kSyntheticEnglish[rng() % 10];
        m.content += " ";
      } else {
        m.content += words[word(rng)];
      }
      if (percent(rng) < 10) m.content += "，";
    }
    const int k = percent(rng);
    m.kind = k < 85 ? "text" : k < 93 ? "file" : k < 97 ? "image" : "link";
    if (m.kind == "file") m.attachments.push_back(words[word(rng)] + ".pdf");
    if (percent(rng) < 30) m.title = words[word(rng)] + words[word(rng)];
    const int day = static_cast<int>(i % 700);
    char buf[40];
    std::snprintf(buf, sizeof buf, "2025-%02d-%02dT%02d:%02d:00+08:00", 1 + (day / 28) % 12,
                  1 + day % 28, static_cast<int>(rng() % 24), static_cast<int>(rng() % 60));
    m.msgTime = buf;
    m.nodePath = std::to_string(1 + rng() % 5) + "/";
    if (percent(rng) < 50) m.nodePath += std::to_string(10 + rng() % 20) + "/";
    if (percent(rng) < 40) m.tags.push_back(kTags[rng() % 6]);
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace hamlo::bench
