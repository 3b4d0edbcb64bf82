#include <fmt/format.h>
#include <gio/gio.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "core/try.hpp"
#include "platform/shell.hpp"
#include "platform/spawn.hpp"

namespace pq::platform {

namespace {

// How long `xdg-open` may take to tell whether it could open a link or show a
// folder. It normally hands the target to a program and ends at once; one
// that is still running by then has started a program that stays, which
// counts as opened.
constexpr auto kOpenerVerdictTime = std::chrono::seconds(3);

// Runs `xdg-open target` (without a shell) and waits for its exit status,
// blocking the calling thread for up to kOpenerVerdictTime.
Status open_with_xdg_open(const std::string& target) {
  PQ_TRY(auto child, start_program("xdg-open", {"xdg-open", target}, SpawnOptions{.search_path = true}));
  const auto deadline = std::chrono::steady_clock::now() + kOpenerVerdictTime;
  for (;;) {
    PQ_TRY(auto status, child.try_wait());
    if (status) {
      if (*status == 0) return {};
      return err(fmt::format("xdg-open exited with status {}", *status));
    }
    // Still running: the handle reaps it in the background.
    if (std::chrono::steady_clock::now() >= deadline) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

class LinuxShell final : public Shell {
 public:
  Status open(std::string_view target) override {
    std::string text(target);
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) return {};
    std::string reason = error ? error->message : "no program for this link";
    if (error) g_error_free(error);
    auto fallback = open_with_xdg_open(text);
    if (fallback) return {};
    return err(fallback.error().empty() ? reason : fallback.error());
  }

  Status reveal_folder(const std::filesystem::path& folder) override {
    GFile* file = g_file_new_for_path(folder.c_str());
    gchar* uri = g_file_get_uri(file);
    g_object_unref(file);
    std::string folder_uri = uri ? uri : "";
    g_free(uri);

    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus) {
      const gchar* uris[] = {folder_uri.c_str(), nullptr};
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
          "ShowFolders", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
      g_object_unref(bus);
      if (reply) {
        g_variant_unref(reply);
        return {};
      }
    }
    std::string reason = error ? error->message : "no file manager";
    if (error) g_error_free(error);
    auto fallback = open_with_xdg_open(folder.string());
    if (fallback) return {};
    return err(fallback.error().empty() ? reason : fallback.error());
  }
};

}  // namespace

std::unique_ptr<Shell> make_linux_shell() { return std::make_unique<LinuxShell>(); }

}  // namespace pq::platform
