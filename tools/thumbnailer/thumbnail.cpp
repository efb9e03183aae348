#include "thumbnail.h"

#include <vips/vips.h>

#include <array>
#include <fstream>

namespace hamlo::thumbnailer {
namespace {

const Error errUnknownKind("不是可识别的图片或 PDF 文件");
const Error errDamaged("图片已损坏或不完整，无法生成缩略图");
const Error errUnreadable("无法读取文件");
const Error errWrite("写入缩略图失败");

// Frees a VipsImage (a GObject) when it goes out of scope.
struct ImageRef {
  VipsImage* image = nullptr;
  ~ImageRef() {
    if (image) g_object_unref(image);
  }
};

// libvips collects its messages in a process-wide buffer; they are for the log, not the user.
std::string vipsMessage() {
  std::string message = vips_error_buffer();
  vips_error_clear();
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  return message;
}

// The decoders' warnings ("error in tile 0 x 96") go to standard error, where the caller reads
// the one line that says what went wrong.
void dropMessage(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}
GLogWriterOutput dropStructured(GLogLevelFlags, const GLogField*, gsize, gpointer) {
  return G_LOG_WRITER_HANDLED;
}

Error damaged() { return Error::WithCause(errDamaged.message(), Error(vipsMessage())); }

}  // namespace

Kind Sniff(std::string_view head) {
  auto at = [&](size_t offset, std::string_view magic) {
    return head.size() >= offset + magic.size() && head.substr(offset, magic.size()) == magic;
  };
  if (at(0, "\xFF\xD8\xFF")) return Kind::kJpeg;
  if (at(0, "\x89PNG\r\n\x1A\n")) return Kind::kPng;
  if (at(0, "GIF87a") || at(0, "GIF89a")) return Kind::kGif;
  if (at(0, "RIFF") && at(8, "WEBP")) return Kind::kWebp;
  if (at(0, "BM")) return Kind::kBmp;
  if (at(4, "ftyp")) {
    for (std::string_view brand :
         {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1"}) {
      if (at(8, brand)) return Kind::kHeif;
    }
  }
  // Readers accept the header anywhere in the first kilobyte, and some writers put junk first.
  if (head.substr(0, std::min<size_t>(head.size(), 1024)).find("%PDF-") != std::string_view::npos) {
    return Kind::kPdf;
  }
  return Kind::kUnknown;
}

Status Init(const char* argv0) {
  g_log_set_default_handler(dropMessage, nullptr);
  g_log_set_writer_func(dropStructured, nullptr, nullptr);
  if (VIPS_INIT(argv0) != 0) return Fail(Error(vipsMessage()).wrap("libvips"));
  // A background job: one thread, and nothing kept for a second image that never comes.
  vips_concurrency_set(1);
  vips_cache_set_max(0);
  // Every decoder is off but those of the kinds Sniff admits; ImageMagick's decodes BMP, which
  // libvips 8.14 cannot read itself, and it only ever sees a file whose first bytes are "BM".
  vips_operation_block_set("VipsForeignLoad", TRUE);
  for (const char* loader :
       {"VipsForeignLoadJpeg", "VipsForeignLoadPng", "VipsForeignLoadNsgif", "VipsForeignLoadWebp",
        "VipsForeignLoadHeif", "VipsForeignLoadPdf", "VipsForeignLoadMagick"}) {
    vips_operation_block_set(loader, FALSE);
  }
  return {};
}

Status MakeThumbnail(const std::string& input, const std::string& out, int size) {
  std::array<char, 1024> head{};
  std::streamsize got = 0;
  {
    std::ifstream in(input, std::ios::binary);
    if (!in) return Fail(errUnreadable);
    in.read(head.data(), head.size());
    got = in.gcount();
  }
  const Kind kind = Sniff({head.data(), static_cast<size_t>(got)});
  if (kind == Kind::kUnknown) return Fail(errUnknownKind);

  // The header alone: a decoder allocates by the size a file claims, so a claim too large is
  // refused before any pixel is read.
  {
    ImageRef header;
    header.image = vips_image_new_from_file(input.c_str(), nullptr);
    if (!header.image) return Fail(damaged());
    const uint64_t width = static_cast<uint64_t>(vips_image_get_width(header.image));
    const uint64_t height = static_cast<uint64_t>(vips_image_get_height(header.image));
    if (width == 0 || height == 0) return Fail(damaged());
    if (width * height > kMaxPixels) {
      return Failf("图片过大（{}×{} 像素），无法生成缩略图", width, height);
    }
  }

  ImageRef thumb;
  // fail_on=error: a truncated file is an error, not a picture half grey.
  if (vips_thumbnail(input.c_str(), &thumb.image, size, "height", size, "size", VIPS_SIZE_DOWN,
                     "fail_on", VIPS_FAIL_ON_ERROR, nullptr) != 0) {
    return Fail(damaged());
  }
  // The picture is drawn in sequence: a decode error can surface only while it is written.
  if (vips_webpsave(thumb.image, out.c_str(), "Q", 80, "strip", TRUE, nullptr) != 0) {
    const std::string message = vipsMessage();
    std::remove(out.c_str());
    // A failure of the encoder itself is rare; what fails here is nearly always the decoder.
    if (message.find("webpsave") != std::string::npos &&
        message.find("load") == std::string::npos) {
      return Fail(Error::WithCause(errWrite.message(), Error(message)));
    }
    return Fail(Error::WithCause(errDamaged.message(), Error(message)));
  }
  return {};
}

}  // namespace hamlo::thumbnailer
