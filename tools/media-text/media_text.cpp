#include "media-text/media_text.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include "util/utf8.h"

namespace hamlo::media {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kLanguages = "chi_sim+eng";
// Recognition is trained on print at about this resolution; pages are rendered at it.
constexpr double kRenderDPI = 300;
// A screenshot whose longer side is below this holds small text (a desktop window, a cropped
// message): scaled up, its strokes get the pixels recognition needs.
constexpr int kSmallPicture = 1200;

struct PixDeleter {
  void operator()(Pix* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

bool hasLanguageData(const fs::path& dir) {
  std::error_code ec;
  return fs::is_regular_file(dir / "chi_sim.traineddata", ec) &&
         fs::is_regular_file(dir / "eng.traineddata", ec);
}

class Recognizer {
 public:
  static Result<std::unique_ptr<Recognizer>> Open() {
    auto data = FindLanguageData();
    if (!data) return Fail(data.error());
    auto self = std::unique_ptr<Recognizer>(new Recognizer);
    if (self->api_.Init(data->string().c_str(), kLanguages, tesseract::OEM_LSTM_ONLY) != 0) {
      return Fail(Error("无法加载文字识别数据"));
    }
    // One block of lines, not a page laid out in regions: on chat screenshots the automatic
    // layout read a whole Chinese line as English now and then (bench/media_text_ocr: 94.7 %
    // against 97.8 % of the characters), and a scan's columns read line by line still give
    // searchable words.
    self->api_.SetPageSegMode(tesseract::PSM_SINGLE_BLOCK);
    return self;
  }

  // `gray` is 8 bits a pixel; recognition stops at the budget, keeping what it read.
  std::string Read(const unsigned char* gray, int width, int height, int bytesPerLine,
                   std::chrono::milliseconds budget) {
    api_.SetImage(gray, width, height, 1, bytesPerLine);
    return recognize(budget);
  }
  std::string Read(Pix* gray, std::chrono::milliseconds budget) {
    api_.SetImage(gray);
    return recognize(budget);
  }

 private:
  Recognizer() = default;
  std::string recognize(std::chrono::milliseconds budget) {
    api_.SetSourceResolution(static_cast<int>(kRenderDPI));
    tesseract::ETEXT_DESC monitor;
    monitor.set_deadline_msecs(static_cast<int32_t>(budget.count()));
    (void)api_.Recognize(&monitor);
    std::unique_ptr<char[]> text(api_.GetUTF8Text());
    api_.Clear();
    return text ? TidyRecognised(text.get()) : std::string();
  }
  tesseract::TessBaseAPI api_;
};

// Opened when recognition is first needed: a PDF with text layers only never loads the models.
class LazyRecognizer {
 public:
  Result<Recognizer*> Get() {
    if (!recognizer_) {
      auto opened = Recognizer::Open();
      if (!opened) return Fail(opened.error());
      recognizer_ = std::move(*opened);
    }
    return recognizer_.get();
  }

 private:
  std::unique_ptr<Recognizer> recognizer_;
};

bool isBlank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f';
  });
}

bool looksLikePdf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // Readers accept the header anywhere in the first kilobyte; some writers put junk before it.
  std::string head(1024, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<size_t>(in.gcount()));
  return head.find("%PDF-") != std::string::npos;
}

Result<std::string> readPage(const poppler::page& page, LazyRecognizer& ocr, const Limits& limits,
                             std::chrono::milliseconds budget) {
  const poppler::rectf box = page.page_rect();
  const double widthPt = box.width(), heightPt = box.height();
  if (!(widthPt > 0 && heightPt > 0)) return std::string();
  double dpi = kRenderDPI;
  const double areaPt = widthPt * heightPt;
  const double pixels = areaPt * (dpi / 72) * (dpi / 72);
  if (pixels > static_cast<double>(limits.maxRecognisedPixels)) {
    dpi = 72 * std::sqrt(static_cast<double>(limits.maxRecognisedPixels) / areaPt);
  }
  // A page a mile wide would render to a line of noise at any resolution that fits the limit.
  if (dpi < 20) return std::string();
  poppler::page_renderer renderer;
  renderer.set_image_format(poppler::image::format_gray8);
  renderer.set_render_hint(poppler::page_renderer::antialiasing);
  renderer.set_render_hint(poppler::page_renderer::text_antialiasing);
  const poppler::image image = renderer.render_page(&page, dpi, dpi);
  if (!image.is_valid() || image.width() <= 0 || image.height() <= 0) return std::string();
  auto recognizer = ocr.Get();
  if (!recognizer) return Fail(recognizer.error());
  return (*recognizer)
      ->Read(reinterpret_cast<const unsigned char*>(image.const_data()), image.width(),
             image.height(), image.bytes_per_row(), budget);
}

// 8 bits a pixel, transparency laid over white (a screenshot's clear background would turn
// black), at a size recognition reads well.
Result<PixPtr> preparePicture(PixPtr pix, const Limits& limits) {
  if (pixGetDepth(pix.get()) == 32 && pixGetSpp(pix.get()) == 4) {
    PixPtr flat(pixAlphaBlendUniform(pix.get(), 0xffffff00));
    if (flat) pix = std::move(flat);
  }
  PixPtr gray(pixConvertTo8(pix.get(), 0));
  if (!gray) return Fail(Error("无法读取图片的像素"));
  pix.reset();
  const double width = pixGetWidth(gray.get()), height = pixGetHeight(gray.get());
  const double longer = std::max(width, height);
  float scale = 1;
  if (width * height > static_cast<double>(limits.maxRecognisedPixels)) {
    scale = static_cast<float>(
        std::sqrt(static_cast<double>(limits.maxRecognisedPixels) / (width * height)));
  } else if (longer < kSmallPicture / 2.0) {
    scale = 3;
  } else if (longer < kSmallPicture) {
    scale = 2;
  }
  // Never past the limit that scaling down keeps.
  if (scale > 1 &&
      width * height * scale * scale > static_cast<double>(limits.maxRecognisedPixels)) {
    scale = static_cast<float>(
        std::sqrt(static_cast<double>(limits.maxRecognisedPixels) / (width * height)));
  }
  if (std::abs(scale - 1) < 0.01F) return gray;
  PixPtr scaled(pixScale(gray.get(), scale, scale));
  if (!scaled) return Fail(Error("无法缩放图片"));
  return scaled;
}

// A large JPEG is decoded at a half, quarter or eighth of its size: it is scaled down before
// recognition anyway, and the full decode would cost most of the memory.
int jpegReduction(uint64_t pixels, const Limits& limits) {
  int reduction = 1;
  while (reduction < 8 &&
         pixels / (static_cast<uint64_t>(reduction) * reduction) > 4 * limits.maxRecognisedPixels) {
    reduction *= 2;
  }
  return reduction;
}

// The character at text[i], stepping past it; a broken byte reads as U+FFFD, a unit of its own.
char32_t nextCodePoint(std::string_view text, size_t& i) {
  const UTF8Char c = DecodeUTF8(text, i, InvalidUTF8::kByte);
  i += c.length;
  return c.valid() ? static_cast<char32_t>(c.code) : U'\uFFFD';
}

// Han characters, CJK punctuation and full-width forms: written without spaces between them.
bool isCJK(char32_t cp) {
  return (cp >= 0x2E80 && cp <= 0x9FFF) || (cp >= 0xF900 && cp <= 0xFAFF) ||
         (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFFEF) ||
         (cp >= 0x20000 && cp <= 0x3FFFF);
}

// Recognition often gives the ASCII form of the punctuation that follows a Han character; the
// text was written with the full-width one.
char32_t fullWidthAfterHan(char32_t cp) {
  switch (cp) {
    case '?':
      return 0xFF1F;
    case '!':
      return 0xFF01;
    case ',':
      return 0xFF0C;
    case ':':
      return 0xFF1A;
    case ';':
      return 0xFF1B;
    default:
      return cp;
  }
}

std::string tidyLine(std::string_view line) {
  std::string out;
  char32_t previous = 0;
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t') {
      size_t end = i;
      while (end < line.size() && (line[end] == ' ' || line[end] == '\t')) ++end;
      if (end == line.size()) break;  // trailing
      size_t peek = end;
      const char32_t raw = nextCodePoint(line, peek);
      const char32_t next = isCJK(previous) ? fullWidthAfterHan(raw) : raw;
      if (!out.empty() && !(isCJK(previous) && isCJK(next))) out += ' ';
      i = end;
      continue;
    }
    const size_t start = i;
    const char32_t cp = nextCodePoint(line, i);
    const char32_t wide = isCJK(previous) ? fullWidthAfterHan(cp) : cp;
    if (wide != cp) {
      AppendUTF8(out, wide);
    } else {
      out.append(line.substr(start, i - start));
    }
    previous = wide;
  }
  return out;
}

}  // namespace

const Error ErrEncrypted = Error::Sentinel("文件已加密");

Result<fs::path> FindLanguageData() {
  if (const char* prefix = std::getenv("TESSDATA_PREFIX"); prefix && *prefix) {
    for (const fs::path& dir : {fs::path(prefix), fs::path(prefix) / "tessdata"}) {
      if (hasLanguageData(dir)) return dir;
    }
  }
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::directory_iterator it("/usr/share/tesseract-ocr", ec), end; !ec && it != end;
       it.increment(ec)) {
    if (hasLanguageData(it->path() / "tessdata")) found.push_back(it->path() / "tessdata");
  }
  if (found.empty()) {
    return Fail(Error("找不到文字识别数据（需要 tesseract-ocr-chi-sim 与 tesseract-ocr-eng）"));
  }
  std::sort(found.begin(), found.end());
  return found.back();  // the newest version's folder
}

Result<std::string> PdfText(const fs::path& path, const Limits& limits) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return Failf("无法打开文件：{}", path.string());
  if (!looksLikePdf(path)) return Fail(Error("不是 PDF 文件"));
  poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path.string()));
  if (!doc) return Fail(Error("PDF 文件已损坏或不完整，无法读取"));
  if (doc->is_locked()) return Fail(ErrEncrypted);
  const int pages = doc->pages();
  if (pages > limits.maxPages) {
    return Failf("PDF 页数过多（{} 页，最多读取 {} 页）", pages, limits.maxPages);
  }
  const auto started = Clock::now();
  LazyRecognizer ocr;
  int recognised = 0;
  std::string out;
  for (int i = 0; i < pages; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) continue;
    const poppler::byte_array bytes =
        page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
    std::string text(bytes.begin(), bytes.end());
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    if (isBlank(text) && recognised < limits.maxRecognisedPages && spent < limits.documentBudget) {
      ++recognised;
      auto read = readPage(*page, ocr, limits,
                           std::min(limits.pictureBudget, limits.documentBudget - spent));
      if (!read) return Fail(read.error());
      text = std::move(*read);
    }
    // The text layer ends each page with a form feed (pdftotext's page break) and blank lines.
    std::erase(text, '\f');
    while (!text.empty() && isBlank(std::string_view(text).substr(text.size() - 1)))
      text.pop_back();
    if (text.empty()) continue;
    out += text;
    out += '\n';
    if (out.size() > limits.maxOutputBytes) {
      return Failf("文字超过 {} MB 上限", limits.maxOutputBytes >> 20);
    }
  }
  return out;
}

Result<std::string> PictureText(const fs::path& path, const Limits& limits) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return Failf("无法打开文件：{}", path.string());
  setMsgSeverity(L_SEVERITY_NONE);
  const std::string name = path.string();
  l_int32 format = 0, width = 0, height = 0, bps = 0, spp = 0, colormap = 0;
  if (pixReadHeader(name.c_str(), &format, &width, &height, &bps, &spp, &colormap) != 0 ||
      width <= 0 || height <= 0) {
    return Fail(Error("无法识别的图片格式，或图片已损坏"));
  }
  const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  if (pixels > limits.maxDecodedPixels) {
    return Failf("图片尺寸过大（{}×{} 像素），无法识别", width, height);
  }
  PixPtr pix;
  const int reduction = format == IFF_JFIF_JPEG ? jpegReduction(pixels, limits) : 1;
  if (reduction > 1) {
    pix.reset(pixReadJpeg(name.c_str(), 0, reduction, nullptr, 0));
  } else {
    pix.reset(pixRead(name.c_str()));
  }
  if (!pix) return Fail(Error("无法识别的图片格式，或图片已损坏"));
  auto prepared = preparePicture(std::move(pix), limits);
  if (!prepared) return Fail(prepared.error());
  auto recognizer = Recognizer::Open();
  if (!recognizer) return Fail(recognizer.error());
  return (*recognizer)->Read(prepared->get(), limits.pictureBudget);
}

std::string TidyRecognised(std::string_view text) {
  std::string out;
  bool gap = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line = tidyLine(text.substr(start, end - start));
    start = end + 1;
    if (line.empty()) {
      gap = !out.empty();
      continue;
    }
    if (gap) out += '\n';
    gap = false;
    out += line;
    out += '\n';
  }
  return out;
}

}  // namespace hamlo::media
