/*
 * Wraps a libzip archive over a buffer owned by the caller and inflates parts whole into strings.
 * Open sets the limits, and Read charges each chunk to a running total that is never reset, so
 * repeated and failed reads count as well.
 */
#include "zip_archive.h"

#include <zip.h>

#include <fmt/format.h>

#include "errors.h"

namespace hamlo::oxide {

// Discarding frees the handle without trying to write anything back.
void ZipArchive::Closer::operator()(zip* archive) const { zip_discard(archive); }

Result<ZipArchive> ZipArchive::Open(std::string_view bytes, const Limits& limits) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) {
    std::string message = zip_error_strerror(&error);
    zip_error_fini(&error);
    return Fail(CorruptError(fmt::format("zip: {}", message)));
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (archive == nullptr) {
    // On success the archive takes over the source; on failure it is still ours to free.
    zip_source_free(source);
    std::string message = zip_error_strerror(&error);
    zip_error_fini(&error);
    return Fail(CorruptError(fmt::format("zip: {}", message)));
  }
  zip_error_fini(&error);
  ZipArchive result;
  // Ownership passes to the result before the entry count is checked, so the early return also
  // releases the archive.
  result.archive_.reset(archive);
  result.limits_ = limits;
  if (static_cast<uint64_t>(zip_get_num_entries(archive, 0)) > limits.maxRecords) {
    return Fail(LimitError("zip: too many entries"));
  }
  return result;
}

bool ZipArchive::Has(std::string_view name) const {
  // The copy supplies the terminating zero that libzip needs and a string_view does not promise.
  const std::string key(name);
  return zip_name_locate(archive_.get(), key.c_str(), ZIP_FL_NOCASE | ZIP_FL_ENC_GUESS) >= 0;
}

Result<std::string> ZipArchive::Read(std::string_view name) {
  const std::string key(name);
  const zip_int64_t index =
      zip_name_locate(archive_.get(), key.c_str(), ZIP_FL_NOCASE | ZIP_FL_ENC_GUESS);
  if (index < 0) return Fail(CorruptError(fmt::format("zip: no part {}", name)));
  zip_file_t* file = zip_fopen_index(archive_.get(), static_cast<zip_uint64_t>(index), 0);
  if (file == nullptr) {
    const zip_error_t* error = zip_get_error(archive_.get());
    if (zip_error_code_zip(error) == ZIP_ER_ENCRNOTSUPP ||
        zip_error_code_zip(error) == ZIP_ER_NOPASSWD) {
      return Fail(ErrEncrypted);
    }
    return Fail(CorruptError(
        fmt::format("zip: {}: {}", name, zip_error_strerror(const_cast<zip_error_t*>(error)))));
  }
  std::string data;
  char buffer[1 << 16];
  for (;;) {
    const zip_int64_t n = zip_fread(file, buffer, sizeof buffer);
    if (n < 0) {
      std::string message = zip_file_strerror(file);
      zip_fclose(file);
      return Fail(CorruptError(fmt::format("zip: {}: {}", name, message)));
    }
    if (n == 0) break;
    data.append(buffer, static_cast<size_t>(n));
    inflated_ += static_cast<uint64_t>(n);
    // Checked after each chunk of at most 64 KiB, so a part overshoots a limit by no more than one
    // chunk before it is abandoned.
    if (data.size() > limits_.maxPartBytes || inflated_ > limits_.maxTotalBytes) {
      zip_fclose(file);
      return Fail(LimitError(fmt::format("zip: {} inflates beyond the limit", name)));
    }
  }
  zip_fclose(file);
  return data;
}

}  // namespace hamlo::oxide
