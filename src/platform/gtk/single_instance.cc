// One program per user session, through the session bus: the running program
// owns the application identifier as a bus name and answers the standard
// org.freedesktop.Application "Activate" by showing its window. The bus drops
// the name with the owner's connection, so a crash leaves no stale claim.
//
// A later launch queues for the name. When the owner answers "Activate", the
// later launch has handed over and ends. When the owner is ending (it refuses
// "Activate", or is gone before it answers), the later launch waits in the
// queue: the bus hands it the name once the owner's process has ended, that
// is once the owner's WebKit helpers have written local storage out.

#include <cstdio>
#include <functional>
#include <string>

#include "platform/gtk/gtk_shell.h"

namespace qb::shell {

namespace gtk {

namespace {

constexpr const char* kInterface = "org.freedesktop.Application";
constexpr const char* kIntrospection =
    "<node><interface name='org.freedesktop.Application'>"
    "<method name='Activate'><arg type='a{sv}' name='platform_data' direction='in'/></method>"
    "</interface></node>";
// How long a later launch waits for a program that is ending: its page's
// save (2 s) and its helpers' bound (30 s), with room to spare.
constexpr gint64 kEndingWait = 45 * G_USEC_PER_SEC;
// A running program answers at once; one that does not is stuck.
constexpr int kActivateTimeoutMs = 10000;
// The bus's answers to RequestName.
constexpr guint32 kPrimaryOwner = 1;
constexpr guint32 kInQueue = 2;

struct Claim {
  GDBusConnection* bus = nullptr;
  std::string name;
  std::function<void()> show;  // set once the program can show its window
  bool ending = false;
};

Claim& claim() {
  static Claim held;
  return held;
}

// The application identifier as an object path, as desktop launchers derive it.
std::string object_path(const std::string& identifier) {
  std::string path = "/" + identifier;
  for (char& c : path) {
    if (c == '.') c = '/';
    if (c == '-') c = '_';
  }
  return path;
}

void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                    GDBusMethodInvocation* invocation, gpointer) {
  Claim& held = claim();
  if (g_strcmp0(method, "Activate") != 0) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
    return;
  }
  if (held.ending) {
    // The caller must not hand over to a program that is going away.
    g_dbus_method_invocation_return_dbus_error(invocation, (held.name + ".Error.Ending").c_str(),
                                               "QuillBrook Desktop is ending");
    return;
  }
  // Before the window exists it shows by itself when it is made.
  if (held.show) held.show();
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

Result<Unit, Failure> export_activation(Claim& held) {
  static const GDBusInterfaceVTable vtable{on_method_call, nullptr, nullptr, {}};
  GError* error = nullptr;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
  if (!node) return Failure{"the program's bus interface is invalid: " + take_gerror(error)};
  const guint id = g_dbus_connection_register_object(held.bus, object_path(held.name).c_str(), node->interfaces[0],
                                                     &vtable, nullptr, nullptr, &error);
  g_dbus_node_info_unref(node);
  if (id == 0) return Failure{"cannot offer the program on the session bus: " + take_gerror(error)};
  return Unit{};
}

std::optional<guint32> request_name(GDBusConnection* bus, const std::string& name, GError** error) {
  // Flags 0: queue behind the owner rather than fail, so that the bus hands
  // the name over when the owner ends, with no gap for a third launch.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", name.c_str(), 0u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error);
  if (!reply) return std::nullopt;
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);
  g_variant_unref(reply);
  return answer;
}

// Asks the name's owner to show its window; whether it did.
bool activate_owner(GDBusConnection* bus, const std::string& name) {
  GVariantBuilder platform_data;
  g_variant_builder_init(&platform_data, G_VARIANT_TYPE("a{sv}"));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, name.c_str(), object_path(name).c_str(), kInterface, "Activate",
                                                g_variant_new("(a{sv})", &platform_data), nullptr,
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, kActivateTimeoutMs, nullptr, &error);
  if (!reply) {
    g_error_free(error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

void on_name_acquired(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                      gpointer acquired) {
  const gchar* name = nullptr;
  g_variant_get(parameters, "(&s)", &name);
  if (claim().name == name) *static_cast<bool*>(acquired) = true;
}

gboolean on_wait_over(gpointer over) {
  *static_cast<bool*>(over) = true;
  return G_SOURCE_REMOVE;
}

// Waits in the queue until the bus hands over the name, or the wait is over.
bool wait_for_name(GDBusConnection* bus, const std::string& name) {
  bool acquired = false;
  bool over = false;
  const guint subscription = g_dbus_connection_signal_subscribe(
      bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameAcquired", "/org/freedesktop/DBus", name.c_str(),
      G_DBUS_SIGNAL_FLAGS_NONE, on_name_acquired, &acquired, nullptr);
  const guint timer = g_timeout_add(static_cast<guint>(kEndingWait / 1000), on_wait_over, &over);
  // The owner may have ended between the request and the subscription.
  GError* error = nullptr;
  GVariant* owner = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
      g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (owner) {
    const gchar* unique = nullptr;
    g_variant_get(owner, "(&s)", &unique);
    acquired = g_strcmp0(unique, g_dbus_connection_get_unique_name(bus)) == 0;
    g_variant_unref(owner);
  } else {
    g_error_free(error);
  }
  // The default context holds nothing else yet but the exported object, so a
  // third launch meanwhile is answered too (this one shows its window anyway).
  while (!acquired && !over) g_main_context_iteration(nullptr, TRUE);
  if (!over) g_source_remove(timer);
  g_dbus_connection_signal_unsubscribe(bus, subscription);
  return acquired;
}

}  // namespace

void serve_later_launches(std::function<void()> show) { claim().show = std::move(show); }

void refuse_later_launches() { claim().ending = true; }

}  // namespace gtk

Result<Launch, Failure> claim_session(const std::string& identifier) {
  gtk::Claim& held = gtk::claim();
  GError* error = nullptr;
  held.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!held.bus) {
    // Without a session bus there is no session to share: run as the only one.
    std::fprintf(stderr, "no session bus (%s): not looking for a running QuillBrook Desktop\n",
                 gtk::take_gerror(error).c_str());
    return Launch::kRun;
  }
  held.name = identifier;
  // Offered before the name is ours, so no caller finds the name without it.
  if (auto exported = gtk::export_activation(held); !exported.ok()) return std::move(exported).error();

  auto answer = gtk::request_name(held.bus, identifier, &error);
  if (!answer) return Failure{"cannot claim the session bus name " + identifier + ": " + gtk::take_gerror(error)};
  if (*answer == gtk::kPrimaryOwner) return Launch::kRun;
  if (*answer != gtk::kInQueue) return Failure{"the session bus refused the name " + identifier};
  if (gtk::activate_owner(held.bus, identifier)) return Launch::kHandedOver;
  if (gtk::wait_for_name(held.bus, identifier)) return Launch::kRun;
  return Failure{"another QuillBrook Desktop is still ending after " +
                 std::to_string(gtk::kEndingWait / G_USEC_PER_SEC) + " s; start it again once it has ended"};
}

}  // namespace qb::shell
