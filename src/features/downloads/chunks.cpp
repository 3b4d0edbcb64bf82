/*
 * Turns manifest chunks into checked records, decodes stored chunks and verifies installed files.
 * Manifest entries pass through resolve_manifest_chunk first, so the code after it compares
 * lower-case hashes only. A StreamingChunkDecoder is then fed stored bytes in file order, passes
 * raw bytes to its sink through emit, and is judged by one closing call to finish. Faults in the
 * data are remembered in fault_ instead of being returned by feed. zstd states are handed from one
 * decoder to the next through a list held per thread.
 */
#include "downloads/chunks.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <unistd.h>
#include <zstd.h>

#include <fmt/format.h>

#include "core/encoding.hpp"
#include "core/hash.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "core/unique_fd.hpp"

namespace pq::downloads {

namespace {

// Writes two digits per byte, high half first: 0x3c gives "3c". The 64 places match a 32-byte
// digest, and the lower-case digits are what the hash comparisons below rely on.
std::string hex_of(const Sha256Digest& d) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(64, '0');
  for (std::size_t i = 0; i < d.size(); ++i) {
    out[2 * i] = kDigits[d[i] >> 4];
    out[2 * i + 1] = kDigits[d[i] & 0xf];
  }
  return out;
}

struct DStreamFree {
  void operator()(ZSTD_DStream* s) const { ZSTD_freeDStream(s); }
};

}  // namespace

// Hashes a whole buffer at once; the decoder and the file check feed their hashers piecewise
// instead.
std::string sha256_hex(std::string_view bytes) { return hex_of(sha256(bytes)); }

bool is_hash_text(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (hex_value(c) < 0) return false;
  return true;
}

// Both forms of entry end up as one record. The encoding is not judged here: an unknown one passes
// and becomes a fault in the decoder's constructor.
Result<ResolvedChunk> resolve_manifest_chunk(const ManifestChunk& chunk) {
  if (const auto* legacy = std::get_if<std::string>(&chunk.value)) {
    std::string hash = to_lower_ascii(*legacy);
    if (!is_hash_text(hash)) return err("invalid legacy chunk hash: " + *legacy);
    // A bare hash stands for a chunk stored as it is, so it serves as stored and raw hash alike.
    // Its size of 0 means verify_installed_file accepts such a chunk only as the last of a file.
    return ResolvedChunk{hash, hash, "identity", 0};
  }
  const auto& full = std::get<ManifestChunkObject>(chunk.value);
  std::string hash = to_lower_ascii(full.hash);
  std::string raw_hash = to_lower_ascii(full.raw_hash);
  if (!is_hash_text(hash) || !is_hash_text(raw_hash))
    return err(fmt::format("invalid chunk hashes: {} / {}", hash, raw_hash));
  return ResolvedChunk{std::move(hash), std::move(raw_hash), to_lower_ascii(full.encoding), full.raw_size.value_or(0)};
}

Result<std::vector<ResolvedChunk>> resolve_chunks(const std::vector<ManifestChunk>& chunks) {
  std::vector<ResolvedChunk> out;
  out.reserve(chunks.size());
  for (const auto& c : chunks) {
    PQ_TRY(auto r, resolve_manifest_chunk(c));
    out.push_back(std::move(r));
  }
  return out;
}

// Feeds the hex text of each hash, not its bytes, so two chunks hash 128 characters. The order of
// chunks changes the result; raw hashes, encodings and sizes do not.
std::string chunk_list_digest(const std::vector<ResolvedChunk>& chunks) {
  Sha256 h;
  for (const auto& c : chunks) h.update(c.hash);
  return hex_of(h.finish());
}

struct StreamingChunkDecoder::Zstd {
  std::unique_ptr<ZSTD_DStream, DStreamFree> ds{ZSTD_createDStream()};
  std::string out = std::string(ZSTD_DStreamOutSize(), '\0');
};

// A decoder's state and output buffer are made once per thread and kept for
// its next chunks: making them costs more than decoding a small chunk. One
// that grew large for a chunk with a large window is let go, not kept.
constexpr std::size_t kSpareZstd = 2;
constexpr std::size_t kSpareZstdBytesMax = 1u << 20;
// A chunk of a known raw size up to this is decoded into an output buffer
// that holds it whole: fed the whole frame, the decoder then writes straight
// into it instead of into a window of its own copied out piece by piece, and
// the sink takes the chunk in one piece.
constexpr std::size_t kWholeOutBytesMax = 1u << 20;

// Being thread_local, the list needs no lock; a state goes to the spares of whichever thread runs
// the destructor.
std::vector<std::unique_ptr<StreamingChunkDecoder::Zstd>>& StreamingChunkDecoder::spare_zstd() {
  thread_local std::vector<std::unique_ptr<Zstd>> spares;
  return spares;
}

// Keeps a reference to the chunk, not a copy, so the chunk must outlive the decoder. A constructor
// has no result to return, so an unknown encoding or a failed allocation is stored in fault_ for
// finish to report.
StreamingChunkDecoder::StreamingChunkDecoder(const ResolvedChunk& chunk, StoredHash stored_hash, Sink sink)
    : chunk_(chunk), stored_hash_(stored_hash), sink_(std::move(sink)) {
  if (chunk_.encoding == "zstd") {
    auto& spares = spare_zstd();
    if (!spares.empty()) {
      zstd_ = std::move(spares.back());
      spares.pop_back();
      // A kept state may have stopped inside a frame.
      if (ZSTD_isError(ZSTD_DCtx_reset(zstd_->ds.get(), ZSTD_reset_session_only))) zstd_.reset();
    }
    // Reached with no spare at hand, or after the reset of one failed.
    if (!zstd_) zstd_ = std::make_unique<Zstd>();
    if (!zstd_->ds) fault_ = fmt::format("zstd decompress failed for {}: out of memory", chunk_.hash);
  } else if (!(chunk_.encoding == "identity" || chunk_.encoding.empty())) {
    fault_ = fmt::format("unsupported chunk encoding '{}' for {}", chunk_.encoding, chunk_.hash);
  }
}

StreamingChunkDecoder::~StreamingChunkDecoder() {
  // The limit measures the zstd state alone; the output buffer beside it is bounded by
  // kWholeOutBytesMax. Chunks that were not zstd have no state to keep.
  if (!zstd_ || !zstd_->ds || ZSTD_sizeof_DStream(zstd_->ds.get()) > kSpareZstdBytesMax) return;
  auto& spares = spare_zstd();
  if (spares.size() < kSpareZstd) spares.push_back(std::move(zstd_));
}

// Counts the bytes before hashing or passing them on, so the piece that crosses the cap never
// reaches the sink. An ok status therefore does not mean the piece was taken: feed looks at fault_
// afterwards.
Status StreamingChunkDecoder::emit(std::string_view raw) {
  const std::uint64_t cap = chunk_.raw_size != 0 ? chunk_.raw_size : kMaxUnsizedChunkBytes;
  produced_ += raw.size();
  // Only zstd can expand its input, so only it is capped here; an identity chunk of the wrong
  // length is caught by the size check in finish.
  if (zstd_ && produced_ > cap) {
    fault_ = fmt::format("zstd decompress failed for {}: output exceeds {} bytes", chunk_.hash, cap);
    return {};
  }
  raw_sha_.update(raw);
  return sink_(raw);
}

Status StreamingChunkDecoder::feed(std::string_view stored) {
  // Hashing comes before every early return, so the stored hash covers all bytes even after a
  // decoding fault.
  if (stored_hash_ == StoredHash::Check) stored_sha_.update(stored);
  if (stored.empty()) return {};
  if (fault_) return {};  // only hashed from here on
  if (!zstd_) return emit(stored);
  // With zstd's usual 128 KiB step, a raw size of 300000 grows the buffer to 300000 bytes, while
  // one of 2 MiB leaves it alone and comes out in steps.
  if (chunk_.raw_size > zstd_->out.size() && chunk_.raw_size <= kWholeOutBytesMax)
    zstd_->out.resize(static_cast<std::size_t>(chunk_.raw_size));
  ZSTD_inBuffer in{stored.data(), stored.size(), 0};
  for (;;) {
    ZSTD_outBuffer out{zstd_->out.data(), zstd_->out.size(), 0};
    hint_ = ZSTD_decompressStream(zstd_->ds.get(), &out, &in);
    if (ZSTD_isError(hint_)) {
      fault_ = fmt::format("zstd decompress failed for {}: {}", chunk_.hash, ZSTD_getErrorName(hint_));
      return {};
    }
    if (out.pos > 0) {
      PQ_TRY_STATUS(emit(std::string_view(zstd_->out.data(), out.pos)));
      if (fault_) return {};
    }
    // A full buffer may leave output in the decoder, unless the frame ended.
    if (in.pos == in.size && (out.pos < out.size || hint_ == 0)) break;
  }
  return {};
}

Result<std::uint64_t> StreamingChunkDecoder::finish() {
  // Checked first, so damaged stored bytes are reported as a hash mismatch and not as the decoding
  // error they caused.
  if (stored_hash_ == StoredHash::Check) {
    const std::string got = hex_of(stored_sha_.finish());
    if (got != chunk_.hash) return err(fmt::format("stored chunk hash mismatch for {}: got {}", chunk_.hash, got));
  }
  // Input that stopped in mid-frame raised no error in feed; the leftover hint is the only sign of
  // it. An earlier fault is kept, since hint_ may then hold an error code.
  if (!fault_ && zstd_ && hint_ != 0)
    fault_ = fmt::format("zstd decompress failed for {}: incomplete frame", chunk_.hash);
  if (fault_) return err(*fault_);
  const std::string raw_got = hex_of(raw_sha_.finish());
  if (raw_got != chunk_.raw_hash)
    return err(
        fmt::format("raw chunk hash mismatch for {}: got {}, expected {}", chunk_.hash, raw_got, chunk_.raw_hash));
  if (chunk_.raw_size != 0 && produced_ != chunk_.raw_size)
    return err(
        fmt::format("raw chunk size mismatch for {}: got {}, expected {}", chunk_.hash, produced_, chunk_.raw_size));
  return produced_;
}

std::string os_error_text(int error_number) {
  return fmt::format("{} (os error {})", std::strerror(error_number), error_number);
}

namespace {

// Reads up to `want` bytes into the hasher; answers the count read, or -1
// with errno set.
long long read_into(int fd, Sha256& h, std::uint64_t want, std::string& buf) {
  // A short count means the file ended first. Callers compare it with what they asked for; an
  // interrupted read is simply repeated.
  std::uint64_t total = 0;
  while (total < want) {
    const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), want - total));
    ssize_t n = ::read(fd, buf.data(), step);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    h.update(std::string_view(buf.data(), static_cast<std::size_t>(n)));
    total += static_cast<std::uint64_t>(n);
  }
  return static_cast<long long>(total);
}

}  // namespace

// The file holds its raw chunks back to back, so raw sizes alone mark the borders. With sizes 4, 4
// and 0, bytes 0 to 3 and 4 to 7 are hashed separately and the last chunk takes the rest.
Result<std::uint64_t> verify_installed_file(const std::filesystem::path& path, const ManifestFile& file) {
  PQ_TRY(auto chunks, resolve_chunks(file.chunks));
  UniqueFd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!f) return err(os_error_text(errno));
  std::string buf(1u << 20, '\0');
  std::uint64_t count = 0;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const auto& c = chunks[i];
    Sha256 h;
    std::uint64_t read_now = 0;
    if (c.raw_size != 0) {
      long long n = read_into(f.get(), h, c.raw_size, buf);
      if (n < 0 || static_cast<std::uint64_t>(n) != c.raw_size) return err("truncated file at chunk " + c.hash);
      read_now = c.raw_size;
    } else if (i + 1 != chunks.size()) {
      return err(fmt::format("chunk {} is missing raw_size; cannot split installed file", c.hash));
    } else {
      long long n = read_into(f.get(), h, UINT64_MAX, buf);
      if (n < 0) return err(os_error_text(errno));
      read_now = static_cast<std::uint64_t>(n);
    }
    const std::string got = hex_of(h.finish());
    if (got != c.raw_hash)
      return err(fmt::format("hash mismatch for {}: expected {}, got {}", file.path, c.raw_hash, got));
    count += read_now;
  }
  // One more read must find the end of the file, as matching chunks say nothing about bytes behind
  // them. An empty chunk list thus fits only an empty file.
  char extra = 0;
  ssize_t n;
  do {
    n = ::read(f.get(), &extra, 1);
  } while (n < 0 && errno == EINTR);
  if (n > 0) return err("extra bytes after last chunk in " + file.path);
  // A manifest size of 0 counts as not given and is not compared.
  if (file.size != 0 && file.size != count)
    return err(fmt::format("size mismatch for {}: expected {}, got {}", file.path, file.size, count));
  return count;
}

}  // namespace pq::downloads
