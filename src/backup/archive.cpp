/*
 * Writes and reads zip archives through libzip. The writer only registers entries as they are
 * added; their bytes are read and the archive is written at Commit, so source files and buffers
 * must stay unchanged until then. The reader lists all entries when it opens, marking those that
 * are not plain files, and then streams one entry at a time to a sink under a size limit. Failures
 * from libzip come back as errors that begin with the archive's path.
 */
#include "backup/archive.h"

#include <zip.h>

#include "util/file.h"
#include "util/fs.h"

namespace hamlo::backup {

namespace {

// The file-type bits of a Unix mode kept in an entry's external attributes.
constexpr uint32_t kTypeMask = 0170000;
constexpr uint32_t kRegular = 0100000;

Error zipError(zip_error_t* err, const std::filesystem::path& path) {
  return Error(fmt::format("{}: {}", PathToUTF8(path), zip_error_strerror(err)));
}

}  // namespace

// Discarding drops pending changes, whereas zip_close would write them out; an archive given up
// halfway leaves nothing at its path.
void ZipDiscard::operator()(zip* archive) const { zip_discard(archive); }

// ---- writing ----

Result<ArchiveWriter> ArchiveWriter::Create(const std::filesystem::path& path) {
  int code = 0;
  // ZIP_EXCL refuses an existing file, so an earlier archive is never overwritten. The new file
  // appears only when the archive is closed.
  zip* archive = zip_open(PathToUTF8(path).c_str(), ZIP_CREATE | ZIP_EXCL, &code);
  if (!archive) {
    // A failed zip_open leaves just a code and no archive to ask, so an error object is built from
    // it for the message. It is released only after the text has been copied.
    zip_error_t err;
    zip_error_init_with_code(&err, code);
    Error out = code == ZIP_ER_EXISTS ? Error(fmt::format("备份文件已存在：{}", PathToUTF8(path)))
                                      : zipError(&err, path);
    zip_error_fini(&err);
    return Fail(out);
  }
  return ArchiveWriter(archive, path);
}

Error ArchiveWriter::error() const { return zipError(zip_get_error(zip_.get()), path_); }

Status ArchiveWriter::AddFile(const std::string& name, const std::filesystem::path& source,
                              bool compress) {
  // Offset 0 and length -1 mean the whole file.
  zip_source_t* src = zip_source_file(zip_.get(), PathToUTF8(source).c_str(), 0, -1);
  if (!src) return Fail(error());
  const zip_int64_t index = zip_file_add(zip_.get(), name.c_str(), src, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    // The archive takes over the source only when the add succeeds. After a failure it must be
    // freed here; after a success it must not be.
    zip_source_free(src);
    return Fail(error());
  }
  // Level 1 is deflate's fastest setting; 0 leaves the default for stored entries.
  if (zip_set_file_compression(zip_.get(), index, compress ? ZIP_CM_DEFLATE : ZIP_CM_STORE,
                               compress ? 1 : 0) < 0) {
    return Fail(error());
  }
  // A Unix mode sits in the upper 16 bits of the attributes. This one says regular file, readable
  // and writable by its owner, and passes the type check in ArchiveReader::Open.
  zip_file_set_external_attributes(zip_.get(), index, 0, ZIP_OPSYS_UNIX, (kRegular | 0600) << 16);
  return {};
}

Status ArchiveWriter::AddBytes(Bytes entry) {
  const std::string name = std::move(entry.name);
  // libzip keeps a pointer to these bytes instead of copying them, so they must stay at the same
  // address until Commit.
  const std::string& kept = buffers_.emplace_back(std::move(entry.content));
  zip_source_t* src = zip_source_buffer(zip_.get(), kept.data(), kept.size(), 0);
  if (!src) return Fail(error());
  const zip_int64_t index = zip_file_add(zip_.get(), name.c_str(), src, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(src);
    return Fail(error());
  }
  zip_file_set_external_attributes(zip_.get(), index, 0, ZIP_OPSYS_UNIX, (kRegular | 0600) << 16);
  return {};
}

Status ArchiveWriter::Commit() {
  if (zip_close(zip_.get()) < 0) {
    // Copied before the reset, as the message is read from the archive that the reset discards. A
    // failed zip_close does not free the archive itself.
    Error err = error();
    zip_.reset();
    return Fail(err);
  }
  (void)zip_.release();  // zip_close freed it
  // libzip renames its temporary file without flushing it first.
  if (auto synced = SyncFileAt(path_); !synced) return synced;
  // A bare file name has an empty parent path, so the current folder stands in for it.
  SyncFolder(path_.parent_path().empty() ? "." : path_.parent_path());
  return {};
}

// ---- reading ----

Result<ArchiveReader> ArchiveReader::Open(const std::filesystem::path& path) {
  int code = 0;
  // ZIP_CHECKCONS adds stricter consistency checks, so an archive that fails them is refused here
  // and not halfway through a read.
  zip* archive = zip_open(PathToUTF8(path).c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (!archive) {
    zip_error_t err;
    zip_error_init_with_code(&err, code);
    Error out = zipError(&err, path);
    zip_error_fini(&err);
    return Fail(out);
  }
  // The reader holds the archive from here on, so the early return in the loop does not leak it.
  ArchiveReader reader(archive, path);
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    if (zip_stat_index(archive, i, 0, &st) < 0 || !(st.valid & ZIP_STAT_NAME)) {
      return Fail(zipError(zip_get_error(archive), path));
    }
    // A size of -1 means that the archive does not state one.
    EntryInfo info{st.name, (st.valid & ZIP_STAT_SIZE) ? static_cast<int64_t>(st.size) : -1};
    info.special = info.name.ends_with('/');
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, i, 0, &opsys, &attributes) == 0 &&
        opsys == ZIP_OPSYS_UNIX) {
      // A symbolic link, type 0120000, is marked special. Type 0 means that none was recorded, and
      // the entry counts as a plain file.
      const uint32_t type = (attributes >> 16) & kTypeMask;
      if (type != 0 && type != kRegular) info.special = true;
    }
    reader.entries_.push_back(std::move(info));
  }
  return reader;
}

// Hands over the content in order, in chunks of at most 64 KiB. The first error from the sink
// stops the read and is returned.
Status ArchiveReader::Read(size_t index, const std::function<Status(std::string_view)>& sink,
                           int64_t maxSize) {
  zip_file_t* file = zip_fopen_index(zip_.get(), index, 0);
  if (!file) return Fail(zipError(zip_get_error(zip_.get()), path_));
  std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> closer(file, zip_fclose);
  std::string buffer(1 << 16, '\0');
  int64_t total = 0;
  for (;;) {
    const zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
    if (n < 0) return Fail(zipError(zip_file_get_error(file), path_));
    if (n == 0) return {};
    total += n;
    // Counts the bytes actually unpacked, not the size the archive states, and does so before the
    // sink sees the chunk. With a limit of 100000, a full first chunk of 65536 passes and a full
    // second one, making 131072, is refused. The sink may thus have received part of an entry that
    // fails.
    if (total > maxSize) return Failf("{} 比清单记录的大", entries_[index].name);
    if (auto st = sink(std::string_view(buffer.data(), static_cast<size_t>(n))); !st) return st;
  }
}

}  // namespace hamlo::backup
