// Items by hand: pages, notes, edits, tags, moves and deletion.
#include <set>

#include "service/service.h"
#include "util/strings.h"

namespace hamlo::service {

namespace {

const Error errEmptyContent("正文不能为空");

}  // namespace

Result<ItemPage> Service::ListItems(int64_t nodeID, int64_t page, int64_t size, bool includeTasks) {
  if (size <= 0) size = 50;
  if (page < 0) page = 0;
  auto items = db_->ListItems(nodeID, size, page * size, includeTasks);
  if (!items) return Fail(items.error());
  for (auto& item : *items) {
    auto tags = db_->GetItemTags(item.ID);
    if (!tags) return Fail(tags.error());
    item.Tags = std::move(*tags);
    // List entries never carry their body; the page opens an item to read it.
    item.ContentText.clear();
  }
  auto total = db_->CountItems(nodeID, includeTasks);
  if (!total) return Fail(total.error());
  return ItemPage{std::move(*items), *total};
}

Result<Item> Service::GetItem(int64_t id) {
  auto item = db_->GetItem(id);
  if (!item) return Fail(item.error());
  item->Tags = db_->GetItemTags(id).value_or(std::vector<std::string>{});
  return item;
}

Result<int64_t> Service::CreateItem(std::string_view sender, std::string_view msgTime,
                                    std::string_view content, int64_t nodeID,
                                    const std::vector<std::string>& tags, std::string_view note) {
  if (TrimSpace(content).empty()) return Fail(errEmptyContent);
  const std::string nowText = FormatRFC3339(Clock::now());
  Item item;
  item.Kind = types::kKindText;
  item.Title = wechatparse::TitleFromContent(content);
  item.Sender = sender;
  item.MsgTime = msgTime.empty() ? nowText : std::string(msgTime);
  item.CapturedAt = nowText;
  item.NodeID = nodeID > 0 ? nodeID : types::InboxNodeID;
  item.ContentText = content;
  item.Note = note;
  auto id = db_->InsertItem(item);
  if (!id) return Fail(id.error());
  if (auto st = db_->SetItemTags(*id, tags); !st) return Fail(st.error());
  if (!sender.empty()) {
    if (auto st = db_->UpsertContact(sender); !st) return Fail(st.error());
  }
  if (auto st = indexItem(*id); !st) return Fail(st.error());
  return id;
}

Status Service::SaveItemEdit(int64_t id, std::string_view sender, std::string_view msgTime,
                             std::string_view title, std::string_view content,
                             std::string_view note, const std::vector<std::string>& tags) {
  if (TrimSpace(content).empty()) return Fail(errEmptyContent);
  if (auto st = db_->UpdateItemEdit(id, sender, msgTime, title, content, note); !st) return st;
  if (auto st = db_->SetItemTags(id, tags); !st) return st;
  if (!sender.empty()) {
    if (auto st = db_->UpsertContact(sender); !st) return st;
  }
  return indexItem(id);
}

Status Service::SetItemMeta(int64_t id, std::string_view sender, std::string_view msgTime,
                            std::string_view title, int64_t nodeID) {
  if (auto st = db_->UpdateItemMeta(id, sender, msgTime, title, nodeID); !st) return st;
  (void)db_->UpsertContact(sender);
  return indexItem(id);
}

Status Service::SetItemTags(int64_t id, const std::vector<std::string>& tags) {
  if (auto st = db_->SetItemTags(id, tags); !st) return st;
  return indexItem(id);
}

Status Service::MoveItem(int64_t id, int64_t nodeID) {
  auto item = db_->GetItem(id);
  if (!item) return Fail(item.error());
  if (auto st = db_->UpdateItemMeta(id, item->Sender, item->MsgTime, item->Title, nodeID); !st) {
    return st;
  }
  return indexItem(id);
}

Status Service::MoveItems(const std::vector<int64_t>& ids, int64_t nodeID) {
  if (auto st = db_->MoveItems(ids, nodeID); !st) return st;
  for (int64_t id : ids) {
    if (auto st = indexItem(id); !st) return st;
  }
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
    if (refs && *refs == 0) (void)store_->Delete(path);
  }
  return removeDoc(id);
}

Result<std::string> Service::GetSetting(std::string_view key) {
  auto value = db_->GetSetting(key);
  if (!value && value.error().is(db::ErrNotFound)) return std::string();
  return value;
}

}  // namespace hamlo::service
