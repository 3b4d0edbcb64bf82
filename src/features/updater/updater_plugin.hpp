#pragma once
// The updater: "plugin:updater|check", "download", "install" and
// "download_and_install".
//
//   check {allowDowngrades?} -> null, or {currentVersion, version, date, body}
//   download {}              -> null: the release of the last check, its
//                               signature verified, is in a temporary file
//   install {}               -> null: the downloaded release replaces the
//                               program file
//   download_and_install {}  -> both
//
// The manifest comes from the configured endpoints (the first that answers
// wins), the signature is checked with the configured public key, and only a
// version above the running one counts as an update: a stale or hostile
// manifest can never roll the program back, whatever the caller allows.
// Installing renames the new file over the program, and only where the user
// may write the program file and its folder; a program installed by the
// system answers that it must be updated the way it was installed.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/http_client.hpp"
#include "core/result.hpp"
#include "framework/app.hpp"
#include "runtime/runtime.hpp"
#include "updater/release.hpp"

namespace pq::updater {

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;
  std::string current_version;
  std::string target;             // the manifest's platform key, "linux-x86_64"
  std::filesystem::path program;  // the file an install replaces
  api::ClientLimits limits;
};

// The settings of the application: the "updater" plug-in settings
// ({"endpoints": [..], "pubkey": ".."}), the package version, this machine's
// platform key and the running program's file.
Result<UpdaterSettings> settings_of(const fw::AppContext& context);

class UpdaterPlugin final : public fw::Plugin {
 public:
  // Without settings, they are read from the application at start.
  explicit UpdaterPlugin(std::optional<UpdaterSettings> settings = std::nullopt) : settings_(std::move(settings)) {}
  ~UpdaterPlugin() override;
  std::string_view name() const override { return "updater"; }
  void start(fw::App& app) override;
  bool handle(std::string_view command, fw::Invoke& invoke) override;

  // The operations behind the commands.
  rt::Task<Result<std::optional<Release>>> check();
  rt::Task<Status> download();
  Status install();

 private:
  struct Downloaded {
    Release release;
    std::filesystem::path file;
  };
  Result<UpdaterSettings> settings() const;
  rt::Task<Result<std::string>> fetch(const UpdaterSettings& s, const std::string& url, std::string_view what);
  void forget_download();

  mutable std::mutex mutex_;
  std::optional<UpdaterSettings> settings_;
  std::string settings_error_;
  std::optional<Release> pending_;
  std::optional<Downloaded> downloaded_;
};

}  // namespace pq::updater
