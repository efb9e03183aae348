// util/version.h
//
// The program's version, the project's own (CMakeLists.txt), for --version, the page's About
// and what a backup records of the program that wrote it.
#pragma once

#include <string_view>

namespace hamlo {

std::string_view Version();

}  // namespace hamlo
