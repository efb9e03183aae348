#include "util/fs.h"

#include <cerrno>
#include <cstring>

namespace hamlo {

const Error ErrNotExist = Error::Sentinel(std::strerror(ENOENT));

Error SysError(std::string_view op, const std::filesystem::path& path, int errnum) {
  const std::string prefix = fmt::format("{} {}", op, path.string());
  if (errnum == ENOENT) return ErrNotExist.wrap(prefix);
  return Error(std::strerror(errnum)).wrap(prefix);
}

Error SysError(std::string_view op, const std::filesystem::path& path, const std::error_code& ec) {
  if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
    return SysError(op, path, ec.value());
  }
  return Error(ec.message()).wrap(fmt::format("{} {}", op, path.string()));
}

}  // namespace hamlo
