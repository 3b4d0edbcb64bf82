#include "save_blocks/file_blocks.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

#include "core/encoding.hpp"
#include "core/panic.hpp"
#include "core/try.hpp"
#include "save_blocks/sha256_lanes.hpp"

namespace pq::save_blocks {

namespace {

// SHA-256 fetched once for the process: a digest named at each start would
// be looked up again every time.
const EVP_MD* sha256_md() {
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (!md) pq::panic("SHA-256 is unavailable");
  return md;
}

// SHA-256 whose running state can be copied, so that the whole-stream digest
// can take over the first block's state instead of hashing it a second time.
class Digest {
 public:
  Digest() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex2(ctx_, sha256_md(), nullptr) != 1) pq::panic("SHA-256 is unavailable");
  }
  ~Digest() { EVP_MD_CTX_free(ctx_); }
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;

  void update(const std::uint8_t* data, std::size_t size) {
    if (size) EVP_DigestUpdate(ctx_, data, size);
  }
  void copy_from(const Digest& other) { EVP_MD_CTX_copy_ex(ctx_, other.ctx_); }
  // The hex digest; the state starts over for the next input.
  std::string finish() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_, out, &len);
    EVP_DigestInit_ex2(ctx_, sha256_md(), nullptr);
    return hex_encode(std::span<const std::uint8_t>(out, len));
  }

 private:
  EVP_MD_CTX* ctx_;
};

std::string system_text(int code) { return std::system_category().message(code); }

class FileHandle {
 public:
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

Result<CutStream> cut_stream(const ChunkerParams& params, const ReadSome& read, std::size_t buffer_size) {
  std::vector<std::uint8_t> buffer(buffer_size < 2 ? 2 : buffer_size);
  return cut_stream(params, read, std::span<std::uint8_t>(buffer));
}

namespace {

// The block's and the whole stream's digests. Until the first cut the
// stream's bytes are the first block's, so the stream digest is only fed from
// the first cut on, taking over the first block's state.
class OpenSslDigests {
 public:
  void hash(const std::uint8_t* data, std::size_t size) {
    block_.update(data, size);
    if (split_) stream_.update(data, size);
  }
  void split() {
    if (split_) return;
    stream_.copy_from(block_);
    split_ = true;
  }
  std::string finish_block() { return block_.finish(); }
  std::string finish_stream() { return split_ ? stream_.finish() : block_.finish(); }

 private:
  Digest block_;
  Digest stream_;
  bool split_ = false;
};

// The same on the SHA instructions: both digests in one pass over the bytes,
// and past a block's smallest size the gear's tests in the same pass, the
// digests taking the bytes the gear has passed.
Result<CutStream> cut_in_lanes(const ChunkerParams& params, const ReadSome& read, std::span<std::uint8_t> buffer) {
  // Fewer steps than this are left to feed(): the pass beside the gear
  // starts its digests two steps behind it.
  constexpr std::size_t kLeastSteps = 8;
  GearChunker chunker(params);
  Sha256Lane block_digest, stream_digest;
  bool split = false;
  CutStream out;
  std::uint64_t block_start = 0;

  auto hash = [&](const std::uint8_t* data, std::size_t size) {
    if (split)
      sha256_update_both(block_digest, stream_digest, data, size);
    else
      sha256_update(block_digest, data, size);
  };
  auto hex = [](Sha256Lane& lane) {
    const auto digest = sha256_finish(lane);
    return hex_encode(std::span<const std::uint8_t>(digest.data(), digest.size()));
  };
  auto end_block = [&](std::uint64_t length) {
    if (!split) {
      stream_digest = block_digest;
      split = true;
    }
    out.blocks.push_back(CutBlock{block_start, length, chunker.gear_hash(), hex(block_digest)});
    block_start += length;
  };

  std::size_t held = 0;  // bytes at the front of the buffer not yet consumed (at most one)
  for (;;) {
    PQ_TRY(auto got, read(std::span<std::uint8_t>(buffer.data() + held, buffer.size() - held)));
    if (got == 0) break;
    out.size += got;
    const std::size_t end = held + got;
    std::size_t at = 0;
    for (;;) {
      std::size_t span = end - at;
      {
        GearChunker::Scan scan = chunker.scan_ahead(span);
        if (scan.bytes >= 64 * kLeastSteps) {
          const std::uint8_t* from = buffer.data() + at;
          const BesideGear done =
              split ? sha256_both_beside_gear(block_digest, stream_digest, from, scan.bytes / 64, scan)
                    : sha256_one_beside_gear(block_digest, from, scan.bytes / 64, scan);
          // The passed bytes the digests did not take yet.
          if (split)
            sha256_update_pair(block_digest, from + done.a_hashed, done.scanned - done.a_hashed, stream_digest,
                               from + done.b_hashed, done.scanned - done.b_hashed);
          else
            sha256_update(block_digest, from + done.a_hashed, done.scanned - done.a_hashed);
          chunker.take_scanned(done.scanned, scan.hash);
          at += done.scanned;
          // The step whose test passed, or what is left before the average
          // or largest size, to feed(), and then the scan again.
          span = std::min<std::size_t>(end - at, 128);
        }
      }
      const bool whole_rest = span == end - at;
      GearChunker::Step step = chunker.feed(std::span<const std::uint8_t>(buffer.data() + at, span));
      hash(buffer.data() + at, step.consumed);
      at += step.consumed;
      if (step.block_ends) {
        end_block(chunker.block_length());
        continue;
      }
      if (whole_rest) break;
    }
    held = end - at;
    if (held) std::memmove(buffer.data(), buffer.data() + at, held);
  }

  // The end of the stream ends the last block, with the byte still held.
  hash(buffer.data(), held);
  std::uint64_t last = chunker.block_length() + held;
  if (last > 0) end_block(last);
  out.sha256 = hex(split ? stream_digest : block_digest);
  return out;
}

template <class Digests>
Result<CutStream> cut_with(const ChunkerParams& params, const ReadSome& read, std::span<std::uint8_t> buffer) {
  GearChunker chunker(params);
  Digests digests;
  CutStream out;
  std::uint64_t block_start = 0;

  auto end_block = [&](std::uint64_t length) {
    digests.split();
    out.blocks.push_back(CutBlock{block_start, length, chunker.gear_hash(), digests.finish_block()});
    block_start += length;
  };

  std::size_t held = 0;  // bytes at the front of the buffer not yet consumed (at most one)
  for (;;) {
    PQ_TRY(auto got, read(std::span<std::uint8_t>(buffer.data() + held, buffer.size() - held)));
    if (got == 0) break;
    out.size += got;
    std::size_t end = held + got;
    std::size_t at = 0;
    for (;;) {
      GearChunker::Step step = chunker.feed(std::span<const std::uint8_t>(buffer.data() + at, end - at));
      digests.hash(buffer.data() + at, step.consumed);
      at += step.consumed;
      if (!step.block_ends) break;
      end_block(chunker.block_length());
    }
    held = end - at;
    if (held) std::memmove(buffer.data(), buffer.data() + at, held);
  }

  // The end of the stream ends the last block, with the byte still held.
  digests.hash(buffer.data(), held);
  std::uint64_t last = chunker.block_length() + held;
  if (last > 0) end_block(last);
  out.sha256 = digests.finish_stream();
  return out;
}

}  // namespace

Result<CutStream> cut_stream(const ChunkerParams& params, const ReadSome& read, std::span<std::uint8_t> buffer) {
  PQ_TRY_STATUS(check_chunker_params(params));
  if (buffer.size() < 2) return err("the read buffer is too small");
  if (sha256_lanes_available()) return cut_in_lanes(params, read, buffer);
  return cut_with<OpenSslDigests>(params, read, buffer);
}

Result<CutStream> cut_file(const ChunkerParams& params, const std::filesystem::path& path) {
  std::vector<std::uint8_t> buffer(kReadBufferSize);
  return cut_file(params, path, buffer);
}

namespace {

// Opens a regular file for one pass from its start; links and other kinds of
// file are refused.
Result<int> open_regular(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return err(system_text(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    return err(system_text(e));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return err("not a regular file");
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return fd;
}

}  // namespace

Result<CutStream> hash_file(const std::filesystem::path& path, std::span<std::uint8_t> buffer) {
  PQ_TRY(const int fd, open_regular(path));
  FileHandle file(fd);
  Digest digest;
  CutStream out;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(system_text(errno));
    }
    if (n == 0) break;
    digest.update(buffer.data(), static_cast<std::size_t>(n));
    out.size += static_cast<std::size_t>(n);
  }
  out.sha256 = digest.finish();
  return out;
}

std::pair<Result<CutStream>, Result<CutStream>> hash_file_pair(const std::filesystem::path& first,
                                                               const std::filesystem::path& second,
                                                               std::span<std::uint8_t> first_buffer,
                                                               std::span<std::uint8_t> second_buffer) {
  if (!sha256_lanes_available()) return {hash_file(first, first_buffer), hash_file(second, second_buffer)};
  struct Side {
    int fd = -1;
    std::optional<std::string> error;
    Sha256Lane lane;
    std::uint64_t size = 0;
    std::span<std::uint8_t> buffer;
  };
  Side sides[2];
  sides[0].buffer = first_buffer;
  sides[1].buffer = second_buffer;
  const std::filesystem::path* paths[2] = {&first, &second};
  for (int i = 0; i < 2; ++i) {
    auto fd = open_regular(*paths[i]);
    if (fd.ok())
      sides[i].fd = *fd;
    else
      sides[i].error = fd.error();
  }
  // The side's next piece; 0 at its end or on an error (kept), either of
  // which closes it.
  auto piece = [](Side& side) -> std::size_t {
    while (side.fd >= 0) {
      const ssize_t n = ::read(side.fd, side.buffer.data(), side.buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        side.size += static_cast<std::size_t>(n);
        return static_cast<std::size_t>(n);
      }
      if (n < 0) side.error = system_text(errno);
      ::close(side.fd);
      side.fd = -1;
    }
    return 0;
  };
  while (sides[0].fd >= 0 || sides[1].fd >= 0) {
    const std::size_t a = piece(sides[0]);
    const std::size_t b = piece(sides[1]);
    sha256_update_pair(sides[0].lane, sides[0].buffer.data(), a, sides[1].lane, sides[1].buffer.data(), b);
  }
  auto outcome = [](Side& side) -> Result<CutStream> {
    if (side.error) return err(std::move(*side.error));
    CutStream out;
    out.size = side.size;
    const auto digest = sha256_finish(side.lane);
    out.sha256 = hex_encode(std::span<const std::uint8_t>(digest.data(), digest.size()));
    return out;
  };
  return {outcome(sides[0]), outcome(sides[1])};
}

Result<CutStream> cut_file(const ChunkerParams& params, const std::filesystem::path& path,
                           std::span<std::uint8_t> buffer) {
  PQ_TRY(const int fd, open_regular(path));
  FileHandle file(fd);

  ReadSome read = [fd](std::span<std::uint8_t> into) -> Result<std::size_t> {
    std::size_t filled = 0;
    while (filled < into.size()) {
      ssize_t n = ::read(fd, into.data() + filled, into.size() - filled);
      if (n < 0) {
        if (errno == EINTR) continue;
        return err(system_text(errno));
      }
      if (n == 0) break;
      filled += static_cast<std::size_t>(n);
    }
    return filled;
  };
  return cut_stream(params, read, buffer);
}

}  // namespace pq::save_blocks
