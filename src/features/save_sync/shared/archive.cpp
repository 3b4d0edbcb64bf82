/*
 * Packs a save folder into a ZIP through libzip and unpacks one under limits. Packing takes the
 * backup listing, registers each file with the archive handle and produces the output in one final
 * close. Unpacking goes over the entries twice: the first pass checks them all and builds a plan,
 * the second writes from that plan. Both return at the first error, and the handle wrappers free
 * what is still open.
 */
#include "save_sync/shared/archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/try.hpp"
#include "core/unique_fd.hpp"
#include "save_blocks/save_folder.hpp"
#include "save_blocks/version_files.hpp"

namespace pq::save_sync {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

std::string zip_text(zip_t* za) { return zip_error_strerror(zip_get_error(za)); }

// Discards rather than closes: zip_close would write the pending changes, so a packing that
// returns early would still produce an archive of the files added so far.
struct ZipCloser {
  void operator()(zip_t* z) const {
    if (z) zip_discard(z);
  }
};
using ZipHandle = std::unique_ptr<zip_t, ZipCloser>;

struct ZipFileCloser {
  void operator()(zip_file_t* f) const {
    if (f) zip_fclose(f);
  }
};

// A single write may take fewer bytes than asked, so this goes on from where the last one stopped,
// and repeats a call that a signal interrupted.
Status write_all(int fd, const char* data, std::size_t size) {
  std::size_t at = 0;
  while (at < size) {
    ssize_t n = ::write(fd, data + at, size - at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return err(errno_text(errno));
    at += static_cast<std::size_t>(n);
  }
  return {};
}

Status restore_failed(std::string_view why) { return err(fmt::format("Failed to restore the save files: {}", why)); }

// The Unix mode sits in the upper 16 bits of the attributes: 0120777 << 16 shifts back to 0120777,
// a link. Entries from another system, or whose attributes can't be read, count as no link;
// extraction would write their content as a regular file.
bool is_link_entry(zip_t* za, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(za, index, 0, &opsys, &attributes) != 0) return false;
  if (opsys != ZIP_OPSYS_UNIX) return false;
  const mode_t mode = static_cast<mode_t>(attributes >> 16);
  return S_ISLNK(mode);
}

}  // namespace

Status pack_save_archive(const fs::path& folder, const fs::path& archive) {
  PQ_TRY(auto files, save_blocks::list_backup_files(save_blocks::SaveLocation{folder, std::nullopt}, {}));
  int code = 0;
  ZipHandle za(zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code));
  if (!za) {
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    std::string text = zip_error_strerror(&e);
    zip_error_fini(&e);
    return err(fmt::format("Failed to close the save archive: {}", text));
  }
  for (const auto& file : files) {
    // zip_source_file_create only notes the path, and the content is read during zip_close.
    // Checking here reports a missing file under its own name.
    struct stat st {};
    if (::stat(file.local_path.c_str(), &st) != 0)
      return err(fmt::format("Failed to read {}: {}", file.path, errno_text(errno)));
    zip_error_t e;
    zip_error_init(&e);
    zip_source_t* source = zip_source_file_create(file.local_path.c_str(), 0, -1, &e);
    if (!source) {
      std::string text = zip_error_strerror(&e);
      zip_error_fini(&e);
      return err(fmt::format("Failed to read {}: {}", file.path, text));
    }
    zip_error_fini(&e);
    // On success the archive owns the source and frees it; only after a failed add does it still
    // belong to this function.
    zip_int64_t index = zip_file_add(za.get(), file.path.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
      zip_source_free(source);
      return err(fmt::format("Failed to pack {}: {}", file.path, zip_text(za.get())));
    }
    const auto at = static_cast<zip_uint64_t>(index);
    // Fixed values keep the files' own times and permissions out of the archive. The DOS date
    // packs year since 1980, month and day: 0x0021 is 0, 1 and 1. The mode is shifted up to where
    // is_link_entry looks for it.
    if (zip_set_file_compression(za.get(), at, ZIP_CM_DEFLATE, 6) != 0 ||
        zip_file_set_dostime(za.get(), at, 0, 0x0021, 0) != 0 ||
        zip_file_set_external_attributes(za.get(), at, 0, ZIP_OPSYS_UNIX, zip_uint32_t(0100644) << 16) != 0)
      return err(fmt::format("Failed to pack {}: {}", file.path, zip_text(za.get())));
  }
  // The files are read and compressed here, so they must stay in place until now, and a read error
  // can surface this late. Success frees the handle, hence the release below; after a failure it
  // is still valid, gives the error text and is then discarded.
  if (zip_close(za.get()) != 0) return err(fmt::format("Failed to close the save archive: {}", zip_text(za.get())));
  za.release();
  return {};
}

// A failure in the second pass leaves the files written so far in the destination; nothing here
// removes them.
Status extract_save_archive(const fs::path& archive, const fs::path& destination, const ArchiveLimits& limits) {
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return err(fmt::format("Failed to create {}: {}", destination.string(), ec.message()));
  int code = 0;
  ZipHandle za(zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
  if (!za) {
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    std::string text = zip_error_strerror(&e);
    zip_error_fini(&e);
    return err(fmt::format("The downloaded save archive could not be opened: {}", text));
  }
  const zip_int64_t count = zip_get_num_entries(za.get(), 0);
  if (count < 0) return err(fmt::format("The downloaded save archive could not be opened: {}", zip_text(za.get())));
  if (static_cast<std::uint64_t>(count) > limits.max_entries)
    return restore_failed(fmt::format("the archive holds more than {} entries", limits.max_entries));

  // Every name and kind is checked, and the sizes the archive declares are
  // summed, before anything is written.
  struct Planned {
    // The entry's number in the archive, kept because root entries are skipped and a position in
    // the plan may therefore differ from it.
    zip_uint64_t index;
    fs::path target;
    bool folder;
  };
  std::vector<Planned> planned;
  std::uint64_t declared = 0;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    const char* raw = zip_get_name(za.get(), i, ZIP_FL_ENC_GUESS);
    if (!raw) return restore_failed(zip_text(za.get()));
    std::string name = raw;
    if (is_link_entry(za.get(), i)) return restore_failed(fmt::format("{} is a link", name));
    // Taken before the slashes are stripped, as they are the only mark of a folder: "a/b/" becomes
    // "a/b" with this set, and "/" becomes an empty name.
    const bool folder = !name.empty() && name.back() == '/';
    while (!name.empty() && name.back() == '/') name.pop_back();
    if (name.empty()) {
      if (folder) continue;  // the archive's own root
      return restore_failed("an entry has no name");
    }
    auto joined = save_blocks::join_save_path(destination, name);
    if (!joined.ok() || !save_blocks::path_within(*joined, destination))
      return restore_failed(fmt::format("{} leads outside the save folder", name));
    if (!folder) {
      zip_stat_t st;
      zip_stat_init(&st);
      if (zip_stat_index(za.get(), i, 0, &st) != 0) return restore_failed(zip_text(za.get()));
      // An entry without a stated size adds nothing here; its bytes are still counted as they are
      // unpacked.
      if (st.valid & ZIP_STAT_SIZE) declared += st.size;
      if (declared > limits.max_unpacked_bytes)
        return restore_failed(fmt::format("the archive unpacks to more than {} bytes", limits.max_unpacked_bytes));
    }
    planned.push_back({i, *joined, folder});
  }

  // Counts the bytes that really come out, over all files together, so the limit holds even where
  // the declared sizes are absent or too small.
  std::uint64_t written = 0;
  std::vector<char> buffer(64 * 1024);
  for (const auto& p : planned) {
    if (p.folder) {
      fs::create_directories(p.target, ec);
      if (ec) return restore_failed(fmt::format("{}: {}", p.target.string(), ec.message()));
      continue;
    }
    // An archive need not list its folders, or may list them after their files, so each file makes
    // its own parents.
    fs::create_directories(p.target.parent_path(), ec);
    if (ec) return restore_failed(fmt::format("{}: {}", p.target.parent_path().string(), ec.message()));
    std::unique_ptr<zip_file_t, ZipFileCloser> in(zip_fopen_index(za.get(), p.index, 0));
    if (!in) return restore_failed(zip_text(za.get()));
    // A link or special file already at the target is never followed.
    UniqueFd out(::open(p.target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!out) return restore_failed(fmt::format("{}: {}", p.target.string(), errno_text(errno)));
    for (;;) {
      zip_int64_t n = zip_fread(in.get(), buffer.data(), buffer.size());
      if (n < 0) return restore_failed(zip_error_strerror(zip_file_get_error(in.get())));
      if (n == 0) break;
      written += static_cast<std::uint64_t>(n);
      // Tested before the write, so a piece that would pass the limit never reaches the disk.
      if (written > limits.max_unpacked_bytes)
        return restore_failed(fmt::format("the archive unpacks to more than {} bytes", limits.max_unpacked_bytes));
      auto ok = write_all(out.get(), buffer.data(), static_cast<std::size_t>(n));
      if (!ok.ok()) return restore_failed(fmt::format("{}: {}", p.target.string(), ok.error()));
    }
    // Closed by hand because some write errors are only reported by close; release keeps the
    // descriptor from being closed a second time.
    if (::close(out.release()) != 0) return restore_failed(fmt::format("{}: {}", p.target.string(), errno_text(errno)));
  }
  return {};
}

}  // namespace pq::save_sync
