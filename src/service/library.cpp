// Folders, tags, contacts, settings, task lists and attachment lists as the database has them,
// and where a stored file lies on disk.
#include "service/service.h"
#include "util/fs.h"
#include "util/strings.h"

namespace hamlo::service {

namespace {

const Error errNoStoredFile("该条目无关联文件");
const Error errBlankPath("路径不能为空");

}  // namespace

void to_json(Json& j, const ItemPage& page) {
  j = Json{{"items", page.Items}, {"total", page.Total}};
}

Result<std::vector<types::Node>> Service::ListNodes() { return db_->ListNodes(); }

Result<int64_t> Service::CreateNode(int64_t parentID, std::string_view name) {
  return db_->CreateNode(parentID, name);
}

// A folder's search path is made of ids, so renaming it changes no document.
Status Service::RenameNode(int64_t id, std::string_view name) { return db_->RenameNode(id, name); }

Status Service::MoveNodeOrder(int64_t id, int64_t delta) { return db_->MoveNodeOrder(id, delta); }

Result<std::vector<types::Tag>> Service::ListTags() { return db_->ListTags(); }

Result<std::vector<types::Contact>> Service::ListContacts() { return db_->ListContacts(); }

Result<std::string> Service::GetSetting(std::string_view key) {
  auto value = db_->GetSetting(key);
  if (!value && value.error().is(db::ErrNotFound)) return std::string();
  return value;
}

Status Service::SetSetting(std::string_view key, std::string_view value) {
  return db_->SetSetting(key, value);
}

// Stored as written, spaces and all: the next start takes it as the tool's path.
Status Service::ApplyOxidePath(std::string_view path) {
  if (TrimSpace(path).empty()) return Fail(errBlankPath);
  return db_->SetSetting(kOxideSetting, path);
}

Result<std::vector<Item>> Service::ListTasks(std::string_view filter) {
  return db_->ListTasks(filter);
}

Result<std::vector<types::TaskEvent>> Service::GetTaskEvents(int64_t itemID) {
  return db_->ListTaskEvents(itemID);
}

Result<std::vector<std::string>> Service::SuggestTaskValues(std::string_view field) {
  return db_->SuggestTaskValues(field);
}

Result<std::vector<Attachment>> Service::ListAttachments(int64_t itemID) {
  return db_->ListAttachments(itemID);
}

Result<std::string> Service::StoredFilePath(int64_t itemID) {
  auto item = db_->GetItem(itemID);
  if (!item) return Fail(item.error());
  if (item->StoredPath.empty()) return Fail(errNoStoredFile);
  return store_->Abs(item->StoredPath).string();
}

Result<std::string> Service::AttachmentFilePath(int64_t id) {
  auto attachment = db_->GetAttachment(id);
  if (!attachment) return Fail(attachment.error());
  return store_->Abs(attachment->StoredPath).string();
}

}  // namespace hamlo::service
