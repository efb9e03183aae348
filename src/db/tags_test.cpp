/*
 * Checks tags, contacts and settings through the public methods, reading back what each write
 * left. The steps within a test share one database and build on each other, so their order
 * matters.
 */
#include "db/test_db.h"

namespace hamlo::db {
namespace {

using TagsTest = DbTest;

TEST_F(TagsTest, SetItemTagsReplacesSkipsEmptyAndRollsBackOnRepeats) {
  const int64_t id = Insert(TextItem("t"));
  // The cases run in order on the same item. The second expects the first one's tags because its
  // own call fails; the last shows that an empty list clears them. "A " keeps its space, so names
  // are not trimmed.
  struct Case {
    std::vector<std::string> names;
    bool ok;
    std::vector<std::string> want;
  } cases[] = {
      {{"b", "", "a", "A "}, true, {"A ", "a", "b"}},
      {{"b", "a", "b"}, false, {"A ", "a", "b"}},  // a repeat fails and keeps the old tags
      {{"工作"}, true, {"工作"}},
      {{}, true, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bool(db->SetItemTags(id, c.names)), c.ok);
    EXPECT_EQ(*db->GetItemTags(id), c.want);
  }
  std::vector<std::string> all;
  const auto tags = *db->ListTags();
  for (const auto& tag : tags) all.push_back(tag.Name);
  EXPECT_EQ(all, (std::vector<std::string>{"A ", "a", "b", "工作"}));  // tags are never deleted
}

// Two recordings of one name give a count of 2 and put it first; the empty name leaves no contact.
TEST_F(TagsTest, ContactsCountEveryRecording) {
  ASSERT_TRUE(db->UpsertContact("张三"));
  ASSERT_TRUE(db->UpsertContact("李四"));
  ASSERT_TRUE(db->UpsertContact("张三"));
  ASSERT_TRUE(db->UpsertContact(""));
  EXPECT_EQ(*db->ListContacts(), (std::vector<Contact>{{"张三", 2}, {"李四", 1}}));
}

TEST_F(TagsTest, SettingsReplaceAndMissingIsNotFound) {
  EXPECT_TRUE(db->GetSetting("skin_id").error().is(ErrNotFound));
  ASSERT_TRUE(db->SetSetting("skin_id", "ink"));
  ASSERT_TRUE(db->SetSetting("skin_id", "mint"));
  ASSERT_TRUE(db->SetSetting("anything goes", ""));
  EXPECT_EQ(*db->GetSetting("skin_id"), "mint");
  EXPECT_EQ(*db->GetSetting("anything goes"), "");
}

}  // namespace
}  // namespace hamlo::db
