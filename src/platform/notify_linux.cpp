#include <gio/gio.h>

#include "platform/notify.hpp"

namespace pq::platform {

namespace {

class DesktopNotifier final : public Notifier {
 public:
  Status notify(const std::string& app_name, const std::string& title, const std::string& body) override {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
      std::string reason = error ? error->message : "no session bus";
      if (error) g_error_free(error);
      return err(reason);
    }
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
        "Notify",
        g_variant_new("(susssasa{sv}i)", app_name.c_str(), 0u, "", title.c_str(), body.c_str(), &actions, &hints, -1),
        nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
      std::string reason = error ? error->message : "notification refused";
      if (error) g_error_free(error);
      return err(reason);
    }
    g_variant_unref(reply);
    return {};
  }
};

}  // namespace

Notifier& desktop_notifier() {
  static DesktopNotifier notifier;
  return notifier;
}

}  // namespace pq::platform
