/*
 * Builds the error texts: encryption is one shared sentinel that can be matched with is(), the
 * other kinds join a fixed phrase and the caller's detail.
 */
#include "errors.h"

#include <string>

namespace hamlo::oxide {

const Error ErrEncrypted = Error::Sentinel("文档有密码保护，无法提取文字");

Error UnsupportedError(std::string_view detail) {
  return Error(std::string("不支持的文件格式: ").append(detail));
}

Error CorruptError(std::string_view detail) {
  return Error(std::string("文件已损坏: ").append(detail));
}

Error LimitError(std::string_view detail) {
  return Error(std::string("文件超出处理上限: ").append(detail));
}

}  // namespace hamlo::oxide
