#include "util/log.h"

#include <cstdio>
#include <ctime>

namespace hamlo {

void Log(std::string_view message) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const std::string line = fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} {}\n",
                                       local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                       local.tm_hour, local.tm_min, local.tm_sec, message);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace hamlo
