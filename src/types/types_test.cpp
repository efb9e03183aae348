/*
 * Fixes the JSON the page depends on: which members a record has, their order, and how empty
 * values look. Most checks compare names or printed text exactly, so adding, renaming or moving a
 * member means updating the expected lists here.
 */
#include "types/types.h"

#include <gtest/gtest.h>

namespace hamlo::types {
namespace {

// Json is the ordered variant, so the names come out in the order the members were added, not
// sorted.
std::vector<std::string> memberNames(const Json& j) {
  std::vector<std::string> names;
  for (const auto& [key, value] : j.items()) names.push_back(key);
  return names;
}

TEST(ItemJson, EveryMemberInOrderTextsEmptyNotNull) {
  Item item;
  item.ID = 7;
  item.Kind = "text";
  const Json j = item;
  EXPECT_EQ(memberNames(j),
            (std::vector<std::string>{"id",           "kind",           "title",
                                      "sender",       "msgTime",        "capturedAt",
                                      "nodeId",       "tags",           "sourcePath",
                                      "storedPath",   "fileSize",       "extracted",
                                      "extractError", "contentText",    "note",
                                      "taskStatus",   "dueAt",          "priority",
                                      "category",     "groupName",      "transferredTo",
                                      "schedule",     "recurrenceMode", "seriesId",
                                      "doneAt"}));
  for (const char* text : {"taskStatus", "dueAt", "priority", "category", "groupName",
                           "transferredTo", "schedule", "recurrenceMode", "seriesId", "doneAt"}) {
    EXPECT_EQ(j[text], "") << text;
  }
  // The two searches land on the same position only if the first "tags" is directly followed by
  // null. The name list above already shows that the member is there, so two failed searches
  // cannot pass as a match.
  EXPECT_EQ(j.dump().find("\"tags\":null"), j.dump().find("\"tags\""));
}

// The states must stay apart: null says the tags were not loaded, while [] says there are none.
TEST(ItemJson, TagsNullUntilFilledThenArray) {
  Item item;
  EXPECT_TRUE(Json(item)["tags"].is_null());
  item.Tags = std::vector<std::string>{};
  EXPECT_EQ(Json(item)["tags"].dump(), "[]");
  item.Tags = std::vector<std::string>{"a", "工作"};
  EXPECT_EQ(Json(item)["tags"].dump(), R"(["a","工作"])");
}

TEST(AttachmentJson, EightMembersNeverContentText) {
  // Filled by position, so the values follow the struct's declaration order; the last one is
  // ContentText, which must not show up among the names.
  Attachment a{1, 2, "a.docx", "files/ab/ab.docx", 10, "2026-11-05T18:00:00+08:00", 1, "", "秘密"};
  const Json j = a;
  EXPECT_EQ(memberNames(j),
            (std::vector<std::string>{"id", "itemId", "filename", "storedPath", "fileSize",
                                      "createdAt", "extracted", "extractError"}));
}

TEST(RecordJson, SmallRecordsInOrder) {
  EXPECT_EQ(Json(Node{2, 0, "工作", 1}).dump(),
            R"({"id":2,"parentId":0,"name":"工作","sortOrder":1})");
  EXPECT_EQ(Json(Tag{3, "x"}).dump(), R"({"id":3,"name":"x"})");
  EXPECT_EQ(Json(Contact{"张三", 2}).dump(), R"({"name":"张三","msgCount":2})");
  EXPECT_EQ(
      Json(TaskEvent{1, 2, "created", "", "open", "2026-11-05T18:00:00Z", "标记为任务"}).dump(),
      R"({"id":1,"itemId":2,"eventType":"created","fromValue":"","toValue":"open",)"
      R"("occurredAt":"2026-11-05T18:00:00Z","note":"标记为任务"})");
}

// The comparison covers the whole record, including members left at their defaults, so an empty
// text must come back empty and filled tags must come back filled.
TEST(ItemJson, ReadsBackWhatItWrites) {
  Item item;
  item.ID = 5;
  item.Kind = "file";
  item.Title = "报告";
  item.Tags = std::vector<std::string>{"a"};
  item.DueAt = "2026-11-05T18:00:00+08:00";
  EXPECT_EQ(Json(item).get<Item>(), item);
  // Missing members are tolerated, but a text where a number belongs must throw and not leave the
  // ID at 0.
  EXPECT_THROW(Json::parse(R"({"id":"x"})").get<Item>(), nlohmann::json::type_error);
}

}  // namespace
}  // namespace hamlo::types
