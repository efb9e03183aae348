/*
 * Turns error numbers into Error values whose kind survives wrapping, words them for users, and
 * converts paths to and from UTF-8. SysError builds on a sentinel for the numbers callers act on.
 * UserErrorText looks for that sentinel, or for the system's text in the message.
 */
#include "util/fs.h"

#include <cerrno>
#include <cstring>

#include "util/strings.h"

namespace hamlo {

// The text comes from strerror, so a wrapped sentinel reads just like a plain system error.
const Error ErrNotExist = Error::Sentinel(std::strerror(ENOENT));
const Error ErrNoSpace = Error::Sentinel(std::strerror(ENOSPC));
const Error ErrReadOnly = Error::Sentinel(std::strerror(EROFS));
const Error ErrNotRegular = Error::Sentinel("不是普通文件（文件夹、管道或设备），无法读取");

std::string UserErrorText(const Error& err) {
  const std::string& text = err.message();
  auto says = [&](int errnum) { return text.find(std::strerror(errnum)) != std::string::npos; };
  if (err.is(ErrNoSpace) || says(ENOSPC) || says(EDQUOT)) {
    return fmt::format("磁盘空间已满，请腾出空间后再试（{}）", text);
  }
  if (err.is(ErrReadOnly) || says(EROFS)) {
    return fmt::format("存储目录是只读的，无法写入，请检查磁盘和权限（{}）", text);
  }
  return text;
}

std::string PathToUTF8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  // Copies byte for byte from char8_t to char; nothing is re-encoded.
  return std::string(text.begin(), text.end());
}

std::filesystem::path PathFromUTF8(std::string_view utf8) {
  auto fromUTF8 = [](std::string_view text) {
    return std::filesystem::path(
        std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
  };
  try {
    return fromUTF8(utf8);
  } catch (const std::filesystem::filesystem_error&) {
    // Only where the text is converted (Windows) and not UTF-8.
    return fromUTF8(ToValidUTF8(utf8));
  }
}

Error SysError(std::string_view op, const std::filesystem::path& path, int errnum) {
  const std::string prefix = fmt::format("{} {}", op, path.string());
  if (errnum == ENOENT) return ErrNotExist.wrap(prefix);
  if (errnum == ENOSPC) return ErrNoSpace.wrap(prefix);
  if (errnum == EDQUOT) {
    // Wrapping ErrNoSpace directly would show the wrong text. This keeps the quota's own message
    // and puts ErrNoSpace below it as the cause, so is(ErrNoSpace) still holds.
    return Error::WithCause(Error(std::strerror(errnum)).wrap(prefix).message(), ErrNoSpace);
  }
  if (errnum == EROFS) return ErrReadOnly.wrap(prefix);
  return Error(std::strerror(errnum)).wrap(prefix);
}

Error SysError(std::string_view op, const std::filesystem::path& path, const std::error_code& ec) {
  if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
    return SysError(op, path, ec.value());
  }
  // Other categories number their errors in their own way, so only the text is kept and no
  // sentinel is attached.
  return Error(ec.message()).wrap(fmt::format("{} {}", op, path.string()));
}

}  // namespace hamlo
