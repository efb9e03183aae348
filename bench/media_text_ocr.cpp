// Accuracy and time of media-text's recognition on pictures of known text.
//
//   media_text_ocr [count]            renders the sets, recognises each picture with the tool
//   media_text_ocr --fixture <png>    writes the grey picture the tool's tests read
//
// Two sets are rendered with the machine's CJK fonts (Noto Sans CJK SC): phone chat
// screenshots (1080 × 2400, grey background, white and green bubbles, as a chat app shows them)
// and photo-like pictures (a paper page shot slightly askew: uneven light, noise, blur, a 2°
// turn, saved as JPEG). Character accuracy is 1 − (edit distance / reference length) over the
// characters with white space left out, since recognition's spacing is not part of the text.
#include <vips/vips.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "util/process.h"
#include "util/testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Things people screenshot: chat lines, numbers, mixed Chinese and English.
const std::vector<std::string> kLines = {
    "明天下午三点在会议室开会，记得带上合同",
    "好的，收到",
    "发票抬头：上海窖窖信息科技有限公司",
    "Please send the PDF before Friday",
    "快递单号 SF1234567890 已发货",
    "周末一起去爬山吗？天气预报说是晴天",
    "账户余额 12,345.67 元",
    "The meeting moved to 10:30 tomorrow",
    "我把文件放在共享盘的项目资料里了",
    "报销需要附上原始凭证和审批单",
    "OK 没问题，我晚点打电话给你",
    "新版本下载地址已经发到群里",
    "请在 2026年12月31日 前完成年度总结",
    "Wi-Fi 密码是 hamlo2026",
    "这个方案的预算还需要再确认一下",
    "谢谢大家的支持！",
    "订单号 A-20261216-0042 已付款",
    "晚上七点老地方见",
};

// Pixels lie row after row without padding, three bytes each, so pixel (x, y) starts at byte (y ×
// width + x) × 3; imageOf hands the buffer to vips in this same layout. The constructor gives all
// three channels one grey level.
struct Canvas {
  int width, height;
  std::vector<unsigned char> rgb;
  Canvas(int w, int h, unsigned char grey) : width(w), height(h), rgb(size_t(w) * h * 3, grey) {}
  // Clips the rectangle to the canvas on all four sides, so one that lies partly outside paints
  // only its visible part and one wholly outside paints nothing.
  void fill(int x0, int y0, int w, int h, const unsigned char colour[3]) {
    for (int y = std::max(0, y0); y < std::min(height, y0 + h); ++y) {
      for (int x = std::max(0, x0); x < std::min(width, x0 + w); ++x) {
        std::copy(colour, colour + 3, &rgb[(size_t(y) * width + x) * 3]);
      }
    }
  }
  // Lays the text's ink (a mask from vips_text) in `colour` with its top left at (x, y).
  void ink(const std::vector<unsigned char>& mask, int mw, int mh, int x0, int y0,
           const unsigned char colour[3]) {
    // The text is cut off at the right and bottom edges only, so x0 and y0 must not be negative.
    // The mask must hold mw × mh bytes, one a pixel.
    for (int y = 0; y < mh && y0 + y < height; ++y) {
      for (int x = 0; x < mw && x0 + x < width; ++x) {
        // The mask value is the ink's opacity: 0 keeps the canvas, 255 gives the pure colour, and
        // values between smooth the glyph's edge. With a = 128, a background of 237 and ink of 25
        // give (237 × 127 + 25 × 128) / 255 = 130.
        const int a = mask[size_t(y) * mw + x];
        unsigned char* p = &rgb[(size_t(y0 + y) * width + x0 + x) * 3];
        for (int c = 0; c < 3; ++c)
          p[c] = static_cast<unsigned char>((p[c] * (255 - a) + colour[c] * a) / 255);
      }
    }
  }
};

// Returns one opacity byte a pixel and sets w and h to the mask's size, which Canvas::ink needs to
// find its rows. At 72 dpi a point is one pixel, so `points` is also the font's size in pixels.
// vips_text reads its text as Pango markup, so a new line holding & or < would have to be escaped.
std::vector<unsigned char> renderText(const std::string& text, int points, int& w, int& h) {
  VipsImage* out = nullptr;
  const std::string font = fmt::format("Noto Sans CJK SC {}", points);
  if (vips_text(&out, text.c_str(), "font", font.c_str(), "dpi", 72, nullptr) != 0) {
    std::fprintf(stderr, "vips_text: %s\n", vips_error_buffer());
    std::exit(1);
  }
  w = vips_image_get_width(out);
  h = vips_image_get_height(out);
  size_t size = 0;
  // vips allocates this buffer for the caller, so it is copied into the vector and then released
  // with g_free, apart from the image's own reference.
  auto* data = static_cast<unsigned char*>(vips_image_write_to_memory(out, &size));
  std::vector<unsigned char> mask(data, data + size);
  g_free(data);
  g_object_unref(out);
  return mask;
}

// The pixels are copied, so the image stays valid after the canvas is gone. The caller owns the
// returned reference and must unref it.
VipsImage* imageOf(const Canvas& c) {
  return vips_image_new_from_memory_copy(c.rgb.data(), c.rgb.size(), c.width, c.height, 3,
                                         VIPS_FORMAT_UCHAR);
}

// The extension chooses the format: .jpg is written as JPEG at quality 80, with its compression
// artefacts, anything else as lossless PNG. A failure ends the whole run.
void save(VipsImage* image, const fs::path& path) {
  const int failed = path.extension() == ".jpg"
                         ? vips_jpegsave(image, path.c_str(), "Q", 80, nullptr)
                         : vips_pngsave(image, path.c_str(), nullptr);
  if (failed) {
    std::fprintf(stderr, "save %s: %s\n", path.c_str(), vips_error_buffer());
    std::exit(1);
  }
}

// A phone chat screenshot: 1080 × 2400 at three pixels a point, about 12 bubbles.
std::string chatScreenshot(std::mt19937& rng, const fs::path& path) {
  const unsigned char background[3] = {237, 237, 237}, white[3] = {255, 255, 255},
                      green[3] = {149, 236, 105}, black[3] = {25, 25, 25};
  Canvas c(1080, 2400, 237);
  (void)background;
  std::string truth;
  int y = 180;
  std::uniform_int_distribution<size_t> pick(0, kLines.size() - 1);
  while (y < 2200) {
    const std::string& line = kLines[pick(rng)];
    int w = 0, h = 0;
    const auto mask = renderText(line, 48, w, h);
    // Leaving before the line is drawn or added to `truth` keeps the reference text equal to what
    // the picture shows.
    if (y + h + 60 > 2350) break;
    const bool mine = rng() % 2 == 0;
    // Own messages end at x = 930, left of their avatar at 960; the others start at 150, right of
    // theirs at 30. For a text 500 pixels wide the bubble is 560, so an own one starts at 1080 −
    // 150 − 560 = 370.
    const int bubbleW = std::min(w + 60, 900), x = mine ? 1080 - 150 - bubbleW : 150;
    c.fill(mine ? 960 : 30, y, 100, 100, mine ? white : green);  // the avatars
    c.fill(x, y, bubbleW, h + 50, mine ? green : white);
    c.ink(mask, w, h, x + 30, y + 25, black);
    truth += line + "\n";
    // The bubble is h + 50 high and 60 pixels of background follow it. With h = 50 the next bubble
    // starts 160 pixels lower.
    y += h + 50 + 60;
  }
  VipsImage* image = imageOf(c);
  save(image, path);
  g_object_unref(image);
  return truth;
}

// A page of text photographed: uneven light, sensor noise, a little blur, turned by 2°.
std::string photo(std::mt19937& rng, const fs::path& path) {
  Canvas c(1600, 1200, 0);
  for (int y = 0; y < c.height; ++y) {
    for (int x = 0; x < c.width; ++x) {
      // Brightness rises to the right and falls towards the bottom, from 181 at the lower left to
      // 239 at the upper right, so it fits a byte. Blue is 12 lower, which gives the paper a
      // yellowish tint.
      const auto light = static_cast<unsigned char>(200 + 40 * x / c.width - 20 * y / c.height);
      unsigned char* p = &c.rgb[(size_t(y) * c.width + x) * 3];
      p[0] = light;
      p[1] = light;
      p[2] = static_cast<unsigned char>(light - 12);
    }
  }
  const unsigned char ink[3] = {40, 40, 55};
  std::string truth;
  std::uniform_int_distribution<size_t> pick(0, kLines.size() - 1);
  // Ten lines, at y = 120, 220 and so on to 1020.
  for (int y = 120; y < 1040; y += 100) {
    const std::string& line = kLines[pick(rng)];
    int w = 0, h = 0;
    const auto mask = renderText(line, 40, w, h);
    c.ink(mask, w, h, 120, y, ink);
    truth += line + "\n";
  }
  std::normal_distribution<double> noise(0, 10);
  // Each channel of each pixel gets its own noise. The clamp must come before the cast: 239 plus a
  // noise of 30 is 269, which does not fit a byte.
  for (auto& v : c.rgb) v = static_cast<unsigned char>(std::clamp(v + noise(rng), 0.0, 255.0));
  VipsImage* image = imageOf(c);
  VipsImage *blurred = nullptr, *turned = nullptr;
  // The blur comes after the noise, so it softens the grain together with the letters' edges. The
  // corners that the turn uncovers are filled with grey 180.
  if (vips_gaussblur(image, &blurred, 0.8, nullptr) != 0 ||
      vips_rotate(blurred, &turned, 2.0, "background", vips_array_double_newv(1, 180.0), nullptr) !=
          0) {
    std::fprintf(stderr, "vips: %s\n", vips_error_buffer());
    std::exit(1);
  }
  VipsImage* cast = nullptr;
  vips_cast_uchar(turned, &cast, nullptr);
  save(cast, path);
  g_object_unref(cast);
  g_object_unref(turned);
  g_object_unref(blurred);
  g_object_unref(image);
  return truth;
}

// Decodes UTF-8 so that the edit distance counts characters and not bytes: a wrong Han character
// is then one error, not up to three.
std::u32string codePoints(const std::string& text) {
  std::u32string out;
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte gives the sequence's length, and the shifted mask keeps its payload bits. For
    // E7 AA 96, n is 3 and the mask 0x0f, so cp goes 0x7, 0x1EA, 0x7A96 (窖). The loop below stops
    // at the end of the text if a sequence is cut short.
    const int n = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    char32_t cp = n == 1 ? lead : lead & (0x7f >> n);
    for (int k = 1; k < n && i + k < text.size(); ++k) cp = (cp << 6) | (text[i + k] & 0x3f);
    i += n;
    if (cp != ' ' && cp != '\n' && cp != '\t' && cp != '\r') out += cp;
  }
  return out;
}

// Levenshtein distance with a single row: before step i, row[j] is the distance between the first
// i − 1 characters of a and the first j of b. Memory grows with b only. If either text is empty
// the result is the other's length.
size_t editDistance(const std::u32string& a, const std::u32string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      // row[j] is about to be overwritten, but the next column needs the old value as its
      // diagonal, so it is kept first.
      const size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

// Totals over a set. Accuracy is taken from the summed characters and errors, so a picture with
// more text weighs more.
struct SetResult {
  size_t chars = 0, errors = 0;
  double seconds = 0;
  int pictures = 0;
};

void runSet(const char* name, int count, const fs::path& dir, const std::string& ext,
            std::string (*make)(std::mt19937&, const fs::path&)) {
  // The fixed seed, with one generator running through the whole set, makes the same lines come up
  // in each run, so results can be compared. A larger count extends the set without changing its
  // first pictures.
  std::mt19937 rng(2026);
  SetResult r;
  for (int i = 0; i < count; ++i) {
    const fs::path path = dir / fmt::format("{}-{}{}", name, i, ext);
    const std::string truth = make(rng, path);
    const auto start = std::chrono::steady_clock::now();
    auto run = hamlo::RunProcess({MEDIA_TOOL, "ocr", path.string()}, std::chrono::minutes(2));
    r.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A picture the tool fails on is reported and adds nothing to the characters, errors or
    // picture count, so accuracy covers only the pictures that were recognised.
    if (!run || !run->ok()) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), run ? run->err.c_str() : "cannot start");
      continue;
    }
    const auto want = codePoints(truth), got = codePoints(run->out);
    r.chars += want.size();
    r.errors += editDistance(want, got);
    ++r.pictures;
    if (i == 0) std::printf("--- %s, first picture, recognised:\n%s", name, run->out.c_str());
  }
  // 200 characters with 5 errors print as 97.50 %. Both conditions avoid a division by zero when
  // no picture succeeded.
  std::printf("%-12s %2d pictures  %6zu chars  accuracy %.2f %%  %.2f s a picture\n", name,
              r.pictures, r.chars,
              r.chars ? 100.0 * (1.0 - double(r.errors) / double(r.chars)) : 0.0,
              r.pictures ? r.seconds / r.pictures : 0.0);
}

// The tests' picture: two lines of known text, grey, small enough to be scaled up first.
void writeFixture(const fs::path& path) {
  Canvas c(640, 150, 250);
  const unsigned char black[3] = {20, 20, 20};
  int w = 0, h = 0;
  auto mask = renderText("窖窖截图识别测试", 30, w, h);
  c.ink(mask, w, h, 24, 24, black);
  mask = renderText("Screenshot OCR check 2026", 24, w, h);
  c.ink(mask, w, h, 24, 84, black);
  VipsImage* image = imageOf(c);
  VipsImage* grey = nullptr;
  // Reduces the three equal-purpose colour channels to a single grey band before the picture is
  // saved.
  vips_colourspace(image, &grey, VIPS_INTERPRETATION_B_W, nullptr);
  if (vips_pngsave(grey, path.c_str(), "compression", 9, nullptr) != 0) {
    std::fprintf(stderr, "save: %s\n", vips_error_buffer());
    std::exit(1);
  }
  g_object_unref(grey);
  g_object_unref(image);
}

}  // namespace

int main(int argc, char** argv) {
  if (VIPS_INIT(argv[0])) return 1;
  if (argc == 3 && std::string(argv[1]) == "--fixture") {
    writeFixture(argv[2]);
    return 0;
  }
  // atoi gives 0 for text that is not a number, so such an argument, like 0 or a negative count,
  // renders one picture a set.
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  hamlo::testing::TempDir dir;
  runSet("screenshot", count, dir.path(), ".png", chatScreenshot);
  runSet("photo", count, dir.path(), ".jpg", photo);
  return 0;
}
