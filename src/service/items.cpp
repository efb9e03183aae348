// Items by hand: pages, notes, edits, tags, moves and deletion.
#include <algorithm>
#include <iterator>
#include <set>
#include <unordered_map>
#include <utility>

#include "service/service.h"
#include "util/log.h"
#include "util/strings.h"

namespace hamlo::service {

namespace {

const Error errEmptyContent("正文不能为空");
const Error errBadMsgTime("无法识别的时间，请写成 2024-01-02T15:04:05+08:00 这样的格式");
const Error errNoFolder("目标目录不存在");

// Message times are ordered and filtered as text, which only the one RFC 3339 form keeps
// right. Empty stays empty (the caller decides what it means); a fraction of a second is
// dropped, the offset kept as written.
Result<std::string> checkMsgTime(std::string_view text) {
  text = TrimSpace(text);
  if (text.empty()) return std::string();
  auto t = ParseRFC3339(text);
  if (!t) return Fail(errBadMsgTime);
  return FormatRFC3339In(t->time, t->offset);
}

}  // namespace

Result<int64_t> Service::targetFolder(int64_t nodeID) {
  if (nodeID <= 0) return types::InboxNodeID;
  auto exists = db_->NodeExists(nodeID);
  if (!exists) return Fail(exists.error());
  if (!*exists) return Fail(errNoFolder);
  return nodeID;
}

// A dropped file keeps its text in its attachments while its own state stays "not extracted",
// so the mark the page shows is theirs: pending while any is pending, failed when any failed,
// done when all are done. An attachment an old library brought along unextracted leaves no
// mark. An item that also holds a stored file of its own (an old library's) counts that file
// as one more.
void Service::showAttachmentExtraction(const std::vector<Item*>& items) {
  if (items.empty()) return;
  auto states = db_->ListAttachmentStates(idsOf(items));
  if (!states) return;  // the items keep their own marks: a mark is not worth failing a page
  markAttachmentExtraction(items, *states);
}

void Service::markAttachmentExtraction(const std::vector<Item*>& items,
                                       const std::vector<Attachment>& attachments) {
  std::unordered_map<int64_t, std::vector<const Attachment*>> byItem;
  for (const auto& a : attachments) byItem[a.ItemID].push_back(&a);
  for (Item* item : items) {
    auto found = byItem.find(item->ID);
    if (found == byItem.end()) continue;
    bool pending = false, notDone = false;
    std::vector<std::string> failures;
    if (!item->StoredPath.empty()) {
      pending = item->Extracted == types::kExtractPending;
      if (item->Extracted == types::kExtractNone && !item->ExtractError.empty()) {
        failures.push_back(item->ExtractError);
      }
    }
    for (const Attachment* a : found->second) {
      if (a->Extracted == types::kExtractPending) pending = true;
      if (a->Extracted != types::kExtractNone) continue;
      if (a->ExtractError.empty()) {
        notDone = true;
      } else {
        failures.push_back(fmt::format("{}：{}", a->Filename, a->ExtractError));
      }
    }
    item->ExtractError.clear();
    if (pending) {
      item->Extracted = types::kExtractPending;
    } else if (!failures.empty()) {
      item->Extracted = types::kExtractNone;
      item->ExtractError = failures.front();
      if (failures.size() > 1) {
        item->ExtractError += fmt::format("（另有 {} 个附件提取失败）", failures.size() - 1);
      }
    } else {
      item->Extracted = notDone ? types::kExtractNone : types::kExtractDone;
    }
  }
}

std::vector<int64_t> Service::idsOf(const std::vector<Item*>& items) {
  std::vector<int64_t> ids;
  ids.reserve(items.size());
  for (const Item* item : items) ids.push_back(item->ID);
  return ids;
}

Status Service::readTags(const std::vector<Item*>& items) {
  auto tags = db_->TagsOfItems(idsOf(items));
  if (!tags) return Fail(tags.error());
  for (Item* item : items) {
    auto found = tags->find(item->ID);
    item->Tags = found == tags->end() ? std::vector<std::string>{} : std::move(found->second);
  }
  return {};
}

// The order's key, then its direction, as the page's operation passes them; both are checked
// against their fixed lists below.
// NOLINTBEGIN(bugprone-easily-swappable-parameters)
Result<ItemPage> Service::ListItems(int64_t nodeID, int64_t page, int64_t size, bool includeTasks,
                                    std::string_view sortKey, std::string_view sortDir) {
  // NOLINTEND(bugprone-easily-swappable-parameters)
  static constexpr std::pair<std::string_view, db::ItemSort> kKeys[] = {
      {"", db::ItemSort::kNewest},     {"kind", db::ItemSort::kKind},
      {"title", db::ItemSort::kTitle}, {"sender", db::ItemSort::kSender},
      {"time", db::ItemSort::kTime},   {"tags", db::ItemSort::kTags},
  };
  const auto key =
      std::ranges::find(kKeys, sortKey, &std::pair<std::string_view, db::ItemSort>::first);
  if (key == std::end(kKeys)) return Failf("ListItems: 非法排序 {}", Quote(sortKey));
  const db::ItemOrder order{key->second, sortDir == "desc"};
  if (size <= 0) size = 50;
  if (page < 0) page = 0;
  auto items = db_->ListItems(nodeID, size, page * size, includeTasks, order);
  if (!items) return Fail(items.error());
  std::vector<Item*> listed;
  for (auto& item : *items) {
    // List entries never carry their body; the page opens an item to read it.
    item.ContentText.clear();
    listed.push_back(&item);
  }
  if (auto st = readTags(listed); !st) return Fail(st.error());
  auto total = db_->CountItems(nodeID, includeTasks);
  if (!total) return Fail(total.error());
  showAttachmentExtraction(listed);
  return ItemPage{std::move(*items), *total};
}

Result<Item> Service::GetItem(int64_t id) {
  auto item = db_->GetItem(id);
  if (!item) return Fail(item.error());
  item->Tags = db_->GetItemTags(id).value_or(std::vector<std::string>{});
  showAttachmentExtraction({&*item});
  return item;
}

Result<int64_t> Service::CreateItem(const NewNote& note) {
  if (TrimSpace(note.Content).empty()) return Fail(errEmptyContent);
  auto written = checkMsgTime(note.MsgTime);
  if (!written) return Fail(written.error());
  auto folder = targetFolder(note.NodeID);
  if (!folder) return Fail(folder.error());
  const std::string nowText = FormatRFC3339(Clock::now());
  Item item;
  item.Kind = types::kKindText;
  item.Title = wechatparse::TitleFromContent(note.Content);
  item.Sender = note.Sender;
  item.MsgTime = written->empty() ? nowText : *written;
  item.CapturedAt = nowText;
  item.NodeID = *folder;
  item.ContentText = note.Content;
  item.Note = note.Note;
  int64_t id = 0;
  auto saved = db_->InTransaction([&]() -> Status {
    auto inserted = db_->InsertItem(item);
    if (!inserted) return Fail(inserted.error());
    id = *inserted;
    if (auto st = db_->SetItemTags(id, note.Tags); !st) return st;
    if (!note.Sender.empty()) return db_->UpsertContact(note.Sender);
    return {};
  });
  if (!saved) return Fail(saved.error());
  // Saved: a failed index write is retried in the background, and a failure here would make
  // the user save the note a second time.
  (void)indexItem(id);
  return id;
}

Status Service::SaveItemEdit(int64_t id, const types::ItemEdit& edit) {
  auto item = db_->GetItem(id);
  if (!item) return Fail(item.error());
  // A dropped file or image has no body of its own; its title, note and tags are still edited.
  if (item->Kind == types::kKindText && TrimSpace(edit.Content).empty()) {
    return Fail(errEmptyContent);
  }
  auto written = checkMsgTime(edit.MsgTime);
  if (!written) return Fail(written.error());
  types::ItemEdit checked = edit;
  checked.MsgTime = std::move(*written);
  auto saved = db_->InTransaction([&]() -> Status {
    if (auto st = db_->UpdateItemEdit(id, checked); !st) return st;
    if (auto st = db_->SetItemTags(id, edit.Tags); !st) return st;
    if (!edit.Sender.empty()) return db_->UpsertContact(edit.Sender);
    return {};
  });
  if (!saved) return saved;
  return indexItem(id);
}

Status Service::SetItemMeta(int64_t id, const types::ItemMeta& meta) {
  auto written = checkMsgTime(meta.MsgTime);
  if (!written) return Fail(written.error());
  auto folder = targetFolder(meta.NodeID);
  if (!folder) return Fail(folder.error());
  types::ItemMeta checked = meta;
  checked.MsgTime = std::move(*written);
  checked.NodeID = *folder;
  if (auto st = db_->UpdateItemMeta(id, checked); !st) return st;
  LogFailure("counting a contact", db_->UpsertContact(meta.Sender));
  return indexItem(id);
}

Status Service::SetItemTags(int64_t id, const std::vector<std::string>& tags) {
  if (auto st = db_->SetItemTags(id, tags); !st) return st;
  return indexItem(id);
}

// An item and the folder it goes to: the operation table names both, and a wrong folder id is
// refused unless the folder exists.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
Status Service::MoveItem(int64_t id, int64_t nodeID) {
  auto item = db_->GetItem(id);
  if (!item) return Fail(item.error());
  auto folder = targetFolder(nodeID);
  if (!folder) return Fail(folder.error());
  if (auto st = db_->MoveItems({id}, *folder); !st) return st;
  return indexItem(id);
}

Status Service::MoveItems(const std::vector<int64_t>& ids, int64_t nodeID) {
  if (ids.empty()) return {};
  auto folder = targetFolder(nodeID);
  if (!folder) return Fail(folder.error());
  if (auto st = db_->MoveItems(ids, *folder); !st) return st;
  (void)indexItems(ids);  // an id without an item moved nothing and has no document
  return {};
}

Status Service::DeleteNode(int64_t id) {
  auto moved = db_->DeleteNode(id);
  if (!moved) return Fail(moved.error());
  (void)indexItems(*moved);
  return {};
}

Status Service::DeleteItem(int64_t id) {
  auto item = db_->GetItem(id);
  if (!item) return Fail(item.error());
  auto paths = db_->ListAttachmentPaths(id);
  if (!paths) return Fail(paths.error());
  if (auto st = db_->DeleteItem(id); !st) return st;

  std::vector<std::string> candidates = std::move(*paths);
  candidates.push_back(item->StoredPath);
  std::set<std::string, std::less<>> handled;
  for (const auto& path : candidates) {
    if (path.empty() || !handled.insert(path).second) continue;
    // A copy shared with another item or attachment stays; so does one whose count failed.
    auto refs = db_->CountPathRefs(path);
    if (refs && *refs == 0) LogFailure("removing a stored file", store_->Delete(path));
  }
  removeDoc(id);
  return {};
}

}  // namespace hamlo::service
