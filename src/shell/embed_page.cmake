# Packs every file of the page folder into one C++ source. The bytes come in through the
# assembler's .incbin, so even large fonts cost no giant array literals; each file's SHA-256 is
# written into the source, so a changed file changes the source and its object is rebuilt.
#
# cmake -DDIST=<frontend/dist> -DPLACEHOLDER=<our page> -DOUT=<file.cpp> [-DCOFF=ON]
#       -P embed_page.cmake
# The built page is used when DIST/index.html exists, else the placeholder. COFF (Windows
# objects) names read-only data .rdata and has no section stack.
if(EXISTS "${DIST}/index.html")
  set(dir "${DIST}")
else()
  set(dir "${PLACEHOLDER}")
endif()

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${dir}" "${dir}/*")
list(SORT files)

set(asm "")
set(decls "")
set(rows "")
set(i 0)
foreach(rel IN LISTS files)
  string(FIND "${rel}" "\\" backslash)
  if(rel MATCHES "[\"\n]" OR backslash GREATER -1)
    message(FATAL_ERROR "page file name not packable: ${rel}")
  endif()
  file(SHA256 "${dir}/${rel}" hash)
  set(sym "hamlo_page_asset_${i}")
  string(APPEND asm "  .balign 16\n${sym}:\n  .incbin \"${dir}/${rel}\"\n${sym}_end:\n")
  string(APPEND decls "extern \"C\" const char ${sym}[], ${sym}_end[];\n")
  string(APPEND rows "      {\"${rel}\", {${sym}, static_cast<size_t>(${sym}_end - ${sym})}, \"${hash}\"},\n")
  math(EXPR i "${i} + 1")
endforeach()

if(COFF)
  set(open_section ".section .rdata$hamlo_page,\"dr\"")
  set(close_section ".text")
else()
  set(open_section ".pushsection .rodata,\"a\",@progbits")
  set(close_section ".popsection")
endif()

file(WRITE "${OUT}.tmp" "// Generated from ${dir} by embed_page.cmake; do not edit.
#include <algorithm>
#include <vector>

#include \"shell/assets.h\"

__asm__(R\"ASM(
  ${open_section}
${asm}  ${close_section}
)ASM\");

${decls}
namespace hamlo::shell {

std::span<const Asset> embeddedAssets() {
  static const std::vector<Asset> assets = [] {
    std::vector<Asset> all = {
${rows}    };
    std::sort(all.begin(), all.end(), [](const Asset& a, const Asset& b) { return a.path < b.path; });
    return all;
  }();
  return assets;
}

}  // namespace hamlo::shell
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
