#include "updater/updater_plugin.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "api/decode.hpp"
#include "core/encoding.hpp"
#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/try.hpp"
#include "framework/call_args.hpp"
#include "json/reader.hpp"
#include "platform/system_probe.hpp"

namespace pq::updater {

namespace fs = std::filesystem;

namespace {

// Release files are the program itself: far below this, but a hostile host
// must not fill the memory.
constexpr std::size_t kMaxReleaseBytes = 512u * 1024 * 1024;
constexpr std::size_t kMaxManifestBytes = 1024 * 1024;

api::ClientLimits default_limits() {
  api::ClientLimits limits;
  limits.connect_timeout = std::chrono::seconds(30);
  limits.low_speed_bytes = 1;
  limits.low_speed_time = std::chrono::seconds(30);
  limits.max_body_bytes = kMaxReleaseBytes;
  // A peer that drips bytes cannot hold the download for ever.
  limits.total_timeout = std::chrono::minutes(30);
  return limits;
}

Status write_temp_file(const Bytes& data, fs::path& out) {
  std::error_code ec;
  fs::path dir = fs::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  std::string name = (dir / "pq-update-XXXXXX").string();
  int fd = ::mkostemp(name.data(), O_CLOEXEC);  // owner-only
  if (fd < 0) return err(fmt::format("the update could not be saved: {}", std::strerror(errno)));
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::string why = std::strerror(errno);
      ::close(fd);
      ::unlink(name.c_str());
      return err(fmt::format("the update could not be saved: {}", why));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    ::unlink(name.c_str());
    return err(std::string("the update could not be saved"));
  }
  out = name;
  return {};
}

// Whether this user may replace `program`: write access to the file and to
// the folder the new file is renamed in.
Status check_replaceable(const fs::path& program) {
  std::error_code ec;
  if (program.empty() || !fs::is_regular_file(program, ec))
    return err(fmt::format("the update cannot be installed: the program file {} was not found", program.string()));
  if (::access(program.c_str(), W_OK) != 0 || ::access(program.parent_path().c_str(), W_OK) != 0)
    return err(fmt::format(
        "the update cannot be installed: the program file {} is not writable by this user; update the program the "
        "way it was installed",
        program.string()));
  return {};
}

std::string check_answer(const std::string& current, const Release& r) {
  return fmt::format(R"({{"currentVersion":{},"version":{},"date":{},"body":{}}})", fw::to_json(current),
                     fw::to_json(r.version.text), fw::to_json(r.pub_date), fw::to_json(r.notes));
}

}  // namespace

Result<UpdaterSettings> settings_of(const fw::AppContext& context) {
  UpdaterSettings s;
  s.limits = default_limits();
  s.current_version = context.config.version;
  s.target = "linux-" + platform::machine_arch();
  std::error_code ec;
  s.program = fs::read_symlink("/proc/self/exe", ec);
  auto it = context.config.plugin_settings.find("updater");
  if (it == context.config.plugin_settings.end()) return err(std::string("the updater is not configured"));
  auto doc = json::parse(it->second);
  if (!doc || !doc->is_object()) return err(std::string("the updater's settings are not a JSON object"));
  const auto& o = doc->as_object();
  if (auto e = o.find("endpoints"); e != o.end() && e->second.is_array())
    for (const auto& v : e->second.as_array())
      if (v.is_string()) s.endpoints.push_back(v.as_string());
  if (s.endpoints.empty()) return err(std::string("the updater has no endpoint"));
  auto key = o.find("pubkey");
  if (key == o.end() || !key->second.is_string()) return err(std::string("the updater has no public key"));
  s.pubkey = key->second.as_string();
  return s;
}

UpdaterPlugin::~UpdaterPlugin() { forget_download(); }

void UpdaterPlugin::start(fw::App& app) {
  std::lock_guard lock(mutex_);
  if (settings_) return;
  auto s = settings_of(app.context());
  if (s)
    settings_ = std::move(*s);
  else
    settings_error_ = s.error();
}

Result<UpdaterSettings> UpdaterPlugin::settings() const {
  std::lock_guard lock(mutex_);
  if (!settings_) return err(settings_error_.empty() ? std::string("the updater is not configured") : settings_error_);
  return *settings_;
}

void UpdaterPlugin::forget_download() {
  std::optional<Downloaded> old;
  {
    std::lock_guard lock(mutex_);
    old.swap(downloaded_);
  }
  if (old) {
    std::error_code ec;
    fs::remove(old->file, ec);
  }
}

rt::Task<Result<std::string>> UpdaterPlugin::fetch(const UpdaterSettings& s, const std::string& url,
                                                   std::string_view what) {
  if (auto refused = api::refuse_url(url)) co_return err(fmt::format("the {} address is refused: {}", what, *refused));
  api::HttpClient client(s.limits);
  api::HttpRequest request;
  request.method = "GET";
  request.url = url;
  auto sent = co_await client.send(std::move(request));
  if (!sent) co_return err(fmt::format("the {} could not be fetched: {}", what, sent.error().text));
  const unsigned status = sent->status();
  if (status == 204) co_return std::string();
  if (status < 200 || status > 299)
    co_return err(fmt::format("the {} could not be fetched: HTTP {}", what,
                              api::status_text(static_cast<std::uint16_t>(status))));
  auto body = co_await sent->read_body();
  if (!body) co_return err(fmt::format("the {} could not be fetched: {}", what, body.error().text));
  co_return std::move(*body);
}

rt::Task<Result<std::optional<Release>>> UpdaterPlugin::check() {
  PQ_CO_TRY(auto s, settings());
  auto current = Version::parse(s.current_version);
  if (!current) co_return err(fmt::format("the running version {} is not a semantic version", s.current_version));
  Result<std::optional<Release>> outcome = err(std::string("the updater has no endpoint"));
  for (const auto& endpoint : s.endpoints) {
    UpdaterSettings manifest_settings = s;
    manifest_settings.limits.max_body_bytes = kMaxManifestBytes;
    manifest_settings.limits.total_timeout = std::chrono::seconds(30);
    auto text = co_await fetch(manifest_settings, endpoint, "release manifest");
    if (!text) {
      log::warn(log::kLibTarget, "release manifest at {} unavailable: {}", endpoint, text.error());
      outcome = err(text.error());
      continue;
    }
    if (text->empty()) {  // 204: nothing to offer
      outcome = std::optional<Release>{};
      break;
    }
    auto release = read_manifest(*text, s.target);
    if (!release) {
      outcome = err(release.error());
      continue;
    }
    // Only a newer version is an update; an older one would roll back.
    if (release->version <= *current) {
      if (release->version < *current)
        log::warn(log::kLibTarget, "release manifest offers {}, older than the running {}: ignored",
                  release->version.text, s.current_version);
      outcome = std::optional<Release>{};
    } else {
      outcome = std::optional<Release>(std::move(*release));
    }
    break;
  }
  if (outcome) {
    std::lock_guard lock(mutex_);
    pending_ = *outcome;
  }
  co_return outcome;
}

rt::Task<Status> UpdaterPlugin::download() {
  PQ_CO_TRY(auto s, settings());
  std::optional<Release> release;
  {
    std::lock_guard lock(mutex_);
    release = pending_;
  }
  if (!release) co_return err(std::string("no update is pending: check for one first"));
  PQ_CO_TRY(auto key, read_public_key(s.pubkey));
  PQ_CO_TRY(auto body, co_await fetch(s, release->url, "update"));
  const Bytes data(body.begin(), body.end());
  body.clear();
  body.shrink_to_fit();
  PQ_CO_TRY_STATUS(verify_release(data, release->signature, key));
  fs::path file;
  PQ_CO_TRY_STATUS(write_temp_file(data, file));
  forget_download();
  std::lock_guard lock(mutex_);
  downloaded_ = Downloaded{std::move(*release), std::move(file)};
  co_return Status{};
}

Status UpdaterPlugin::install() {
  PQ_TRY(auto s, settings());
  std::optional<Downloaded> downloaded;
  {
    std::lock_guard lock(mutex_);
    downloaded = downloaded_;
  }
  if (!downloaded) return err(std::string("no update has been downloaded"));
  PQ_TRY_STATUS(check_replaceable(s.program));
  PQ_TRY(auto key, read_public_key(s.pubkey));
  PQ_TRY(auto text, read_file(downloaded->file));
  // Checked again: what is installed is exactly what was verified.
  PQ_TRY_STATUS(verify_release(as_bytes(text), downloaded->release.signature, key));
  // Renamed over the program; the replaced file's mode is kept.
  PQ_TRY_STATUS(write_file_atomic(s.program, text, FileAccess::Shared));
  log::info(log::kLibTarget, "installed {} over {}", downloaded->release.version.text, s.program.string());
  forget_download();
  std::lock_guard lock(mutex_);
  pending_.reset();
  return {};
}

bool UpdaterPlugin::handle(std::string_view command, fw::Invoke& invoke) {
  enum class Op { Check, Download, Install, Both };
  Op op;
  if (command == "check")
    op = Op::Check;
  else if (command == "download")
    op = Op::Download;
  else if (command == "install")
    op = Op::Install;
  else if (command == "download_and_install")
    op = Op::Both;
  else
    return false;
  if (op == Op::Check) {
    // Read, and never obeyed: a lower version is never an update.
    auto allow = fw::CallArgs(invoke).optional<bool>("allowDowngrades");
    if (!allow) {
      invoke.resolver.reject(allow.error());
      return true;
    }
  }
  fw::App& app = *invoke.message.app;
  auto body = [](UpdaterPlugin* self, fw::AppHandle keep, fw::Resolver resolver, Op op) -> rt::Task<void> {
    (void)keep;
    if (op == Op::Check) {
      auto found = co_await self->check();
      if (!found) {
        resolver.reject(found.error());
      } else if (!*found) {
        resolver.resolve_json("null");
      } else {
        auto s = self->settings();
        resolver.resolve_json(check_answer(s ? s->current_version : std::string(), **found));
      }
      co_return;
    }
    if (op == Op::Download || op == Op::Both) {
      auto done = co_await self->download();
      if (!done) {
        resolver.reject(done.error());
        co_return;
      }
    }
    if (op == Op::Install || op == Op::Both) {
      // Bound first: a closure temporary inside co_await is destroyed twice by g++ 12.
      auto job = [self] { return self->install(); };
      auto installed = co_await rt::spawn_blocking(job);
      if (!installed) {
        resolver.reject(installed.error());
        co_return;
      }
    }
    resolver.resolve_json("null");
  };
  app.runtime().spawn(body(this, app.handle(), invoke.resolver, op), "updater");
  return true;
}

}  // namespace pq::updater
