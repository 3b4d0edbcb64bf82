#include <gio/gio.h>

#include <cstring>
#include <thread>

#include "core/try.hpp"
#include "platform/shell.hpp"
#include "platform/spawn.hpp"

namespace pq::platform {

namespace {

// Starts `xdg-open target` without a shell and without inherited descriptors;
// the child is reaped in the background.
Status spawn_xdg_open(const std::string& target) {
  PQ_TRY(auto pid, spawn_program("xdg-open", {"xdg-open", target}, SpawnOptions{.search_path = true}));
  reap_in_background(pid);
  return {};
}

class LinuxShell final : public Shell {
 public:
  Status open(std::string_view target) override {
    std::string text(target);
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) return {};
    std::string reason = error ? error->message : "no program for this link";
    if (error) g_error_free(error);
    if (spawn_xdg_open(text)) return {};
    return err(reason);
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
    auto fallback = spawn_xdg_open(folder.string());
    if (fallback) return {};
    return err(fallback.error().empty() ? reason : fallback.error());
  }
};

}  // namespace

std::unique_ptr<Shell> make_linux_shell() { return std::make_unique<LinuxShell>(); }

}  // namespace pq::platform
