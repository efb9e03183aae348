#include "shell/win32/bar_art.h"

#include "shell/win32/bar_art_gen.h"

// The pictures come in through the assembler, as the page's files do (embed_page.cmake).
// HAMLO_BAR_ART is the path of bar_art.bin, set by the build.
#ifdef _WIN32
#define HAMLO_BAR_ART_SECTION ".section .rdata$hamlo_bar_art,\"dr\"\n"
#define HAMLO_BAR_ART_END ".text\n"
#else
#define HAMLO_BAR_ART_SECTION ".pushsection .rodata,\"a\",@progbits\n"
#define HAMLO_BAR_ART_END ".popsection\n"
#endif

__asm__(HAMLO_BAR_ART_SECTION
        "  .balign 16\n"
        "hamlo_bar_art:\n"
        "  .incbin \"" HAMLO_BAR_ART
        "\"\n"
        "hamlo_bar_art_end:\n" HAMLO_BAR_ART_END);

// The assembler's labels above.
// NOLINTNEXTLINE(readability-identifier-naming)
extern "C" const uint8_t hamlo_bar_art[], hamlo_bar_art_end[];

namespace hamlo::shell::barart {

std::span<const SkinArt> Skins() { return kSkinArt; }

const SkinArt& SkinFor(std::string_view id) {
  for (const SkinArt& skin : kSkinArt) {
    if (id == skin.id) return skin;
  }
  return kSkinArt[0];
}

std::span<const uint8_t> Pixels() {
  return {hamlo_bar_art, static_cast<size_t>(hamlo_bar_art_end - hamlo_bar_art)};
}

}  // namespace hamlo::shell::barart
