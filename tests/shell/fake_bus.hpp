#pragma once

// A stand-in D-Bus service on the test's own session bus: its own
// connection and its own thread and main context, so the code under test
// may call it synchronously from the GTK main thread without waiting on
// itself. Also a client call made from the main thread that pumps the main
// loop while it waits, so objects the program exports there can answer.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "harness.hpp"

namespace b2::test {

using VariantPtr = std::unique_ptr<GVariant, decltype(&g_variant_unref)>;

struct FakeServiceSpec {
  std::string name;  // well-known name to own
  std::string path;  // object path
  std::string xml;   // introspection data; its first interface is served
  // Service thread. Answer the invocation (or return an error on it).
  std::function<void(GDBusConnection*, const std::string& sender, const std::string& method, GVariant* params,
                     GDBusMethodInvocation*)>
      on_call;
  // Service thread. A new floating value, or nullptr for an unknown property.
  std::function<GVariant*(const std::string& property)> on_property;
};

class FakeService {
 public:
  // Returns once the name is owned (or failed: see ok()).
  explicit FakeService(FakeServiceSpec spec) : spec_(std::move(spec)) {
    std::promise<std::string> started;
    auto ready = started.get_future();
    thread_ = std::thread([this, &started] { run(started); });
    error_ = ready.get();
  }
  ~FakeService() {
    if (loop_ != nullptr) {
      g_main_context_invoke(
          ctx_,
          [](gpointer l) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(l));
            return G_SOURCE_REMOVE;
          },
          loop_);
    }
    thread_.join();
  }
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  // The service's own connection; a test may make client calls on it too.
  GDBusConnection* connection() const { return conn_; }

 private:
  static void on_method(GDBusConnection* c, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                        GVariant* params, GDBusMethodInvocation* inv, gpointer self) {
    static_cast<FakeService*>(self)->spec_.on_call(c, sender != nullptr ? sender : "", method, params, inv);
  }
  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError** err,
                          gpointer self) {
    auto& s = *static_cast<FakeService*>(self);
    GVariant* v = s.spec_.on_property ? s.spec_.on_property(name) : nullptr;
    if (v == nullptr) g_set_error(err, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return v;
  }

  void run(std::promise<std::string>& started) {
    ctx_ = g_main_context_new();
    g_main_context_push_thread_default(ctx_);
    std::string failure;
    GError* err = nullptr;
    GDBusNodeInfo* node = nullptr;
    guint object = 0;
    const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address == nullptr) {
      failure = "no session bus";
    } else {
      conn_ = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &err);
    }
    if (failure.empty() && conn_ == nullptr) failure = err != nullptr ? err->message : "cannot connect";
    if (failure.empty()) {
      node = g_dbus_node_info_new_for_xml(spec_.xml.c_str(), &err);
      if (node == nullptr) failure = err != nullptr ? err->message : "bad introspection data";
    }
    if (failure.empty()) {
      static const GDBusInterfaceVTable vtable = {on_method, on_get, nullptr, {}};
      object = g_dbus_connection_register_object(conn_, spec_.path.c_str(), node->interfaces[0], &vtable, this, nullptr,
                                                 &err);
      if (object == 0) failure = err != nullptr ? err->message : "cannot export the object";
    }
    if (failure.empty()) {
      // 4: do not queue behind another owner.
      GVariant* r =
          g_dbus_connection_call_sync(conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                      "RequestName", g_variant_new("(su)", spec_.name.c_str(), 4u),
                                      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
      guint32 answer = 0;
      if (r != nullptr) {
        g_variant_get(r, "(u)", &answer);
        g_variant_unref(r);
      }
      if (answer != 1) failure = err != nullptr ? err->message : "the name is owned by another";
    }
    g_clear_error(&err);
    if (failure.empty()) loop_ = g_main_loop_new(ctx_, FALSE);
    started.set_value(failure);
    if (loop_ != nullptr) g_main_loop_run(loop_);

    if (object != 0) g_dbus_connection_unregister_object(conn_, object);
    if (conn_ != nullptr) {
      g_dbus_connection_close_sync(conn_, nullptr, nullptr);
      g_object_unref(conn_);
    }
    if (node != nullptr) g_dbus_node_info_unref(node);
    if (loop_ != nullptr) g_main_loop_unref(loop_);
    // Sources still queued for this context (idle unrefs of the connection).
    while (g_main_context_iteration(ctx_, FALSE)) {
    }
    g_main_context_pop_thread_default(ctx_);
    g_main_context_unref(ctx_);
  }

  FakeServiceSpec spec_;
  std::thread thread_;
  std::string error_;
  GMainContext* ctx_ = nullptr;      // service thread's; set before the start is reported
  GMainLoop* loop_ = nullptr;        // same
  GDBusConnection* conn_ = nullptr;  // same
};

// A method call from the main thread; the answer (or nullptr and the error
// text) arrives while the main loop is pumped.
inline VariantPtr bus_call(GDBusConnection* c, const std::string& dest, const std::string& path,
                           const std::string& iface, const std::string& method, GVariant* params,
                           std::string* error = nullptr) {
  struct Out {
    bool done = false;
    GVariant* value = nullptr;
    std::string error;
  } out;
  g_dbus_connection_call(
      c, dest.c_str(), path.c_str(), iface.c_str(), method.c_str(), params, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
      5000, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        auto* o = static_cast<Out*>(data);
        GError* err = nullptr;
        o->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &err);
        if (err != nullptr) {
          o->error = err->message;
          g_error_free(err);
        }
        o->done = true;
      },
      &out);
  EXPECT_TRUE(pump_until([&] { return out.done; })) << method << " got no answer";
  if (error != nullptr) *error = out.error;
  return VariantPtr(out.value, g_variant_unref);
}

}  // namespace b2::test
