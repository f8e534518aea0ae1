#pragma once
// GLib ownership by scope: a holder of one GObject reference, which gives it up when it
// goes, a signal connection, which disconnects its handler when it goes, and a main loop
// source (a timeout, an idle callback), which is removed when it goes. Locals of
// other reference-counted GLib types use g_autoptr. GLib alone, so that the program's
// GTK backend and the web process module (which links no GTK) both use them.

#include <glib-object.h>

#include <utility>

namespace tessaly::host {

template <typename T>
class GObjectRef {
 public:
  GObjectRef() = default;

  // Takes over the reference the caller holds: a new object's, or the floating reference
  // of a new widget, which becomes the holder's own.
  [[nodiscard]] static GObjectRef adopt(T* object) {
    if (object != nullptr && g_object_is_floating(object)) g_object_ref_sink(object);
    return GObjectRef(object);
  }

  // Adds a reference of the holder's own to an object someone else holds.
  [[nodiscard]] static GObjectRef retain(T* object) {
    if (object != nullptr) g_object_ref(object);
    return GObjectRef(object);
  }

  GObjectRef(GObjectRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GObjectRef& operator=(GObjectRef&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  GObjectRef(const GObjectRef&) = delete;
  GObjectRef& operator=(const GObjectRef&) = delete;
  ~GObjectRef() { reset(); }

  [[nodiscard]] T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

  void reset() {
    if (object_ != nullptr) g_object_unref(std::exchange(object_, nullptr));
  }

 private:
  explicit GObjectRef(T* object) : object_(object) {}

  T* object_ = nullptr;
};

// One handler on one instance, disconnected when the connection goes. The instance is held
// weakly: when it went first, its handlers went with it and there is nothing to do.
class SignalConnection {
 public:
  SignalConnection() { g_weak_ref_init(&instance_, nullptr); }

  SignalConnection(gpointer instance, const char* signal, GCallback handler, gpointer data,
                   GConnectFlags flags = G_CONNECT_DEFAULT)
      : id_(g_signal_connect_data(instance, signal, handler, data, nullptr, flags)) {
    g_weak_ref_init(&instance_, instance);
  }

  SignalConnection(SignalConnection&& other) noexcept : id_(std::exchange(other.id_, 0)) {
    gpointer instance = g_weak_ref_get(&other.instance_);
    g_weak_ref_init(&instance_, instance);
    g_weak_ref_set(&other.instance_, nullptr);
    if (instance != nullptr) g_object_unref(instance);
  }
  SignalConnection& operator=(SignalConnection&& other) noexcept {
    if (this != &other) {
      disconnect();
      id_ = std::exchange(other.id_, 0);
      gpointer instance = g_weak_ref_get(&other.instance_);
      g_weak_ref_set(&instance_, instance);
      g_weak_ref_set(&other.instance_, nullptr);
      if (instance != nullptr) g_object_unref(instance);
    }
    return *this;
  }
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;
  ~SignalConnection() {
    disconnect();
    g_weak_ref_clear(&instance_);
  }

  void disconnect() {
    const gulong id = std::exchange(id_, 0);
    gpointer instance = g_weak_ref_get(&instance_);
    g_weak_ref_set(&instance_, nullptr);
    if (instance == nullptr) return;
    // An instance being disposed has dropped its handlers already.
    if (id != 0 && g_signal_handler_is_connected(instance, id)) {
      g_signal_handler_disconnect(instance, id);
    }
    g_object_unref(instance);
  }

 private:
  gulong id_ = 0;
  GWeakRef instance_;
};

// A source of the main loop that is the holder's own: removed when the holder goes or is
// given another. A callback that returns G_SOURCE_REMOVE calls `ended()` first.
class LoopSource {
 public:
  LoopSource() = default;
  explicit LoopSource(guint id) : id_(id) {}
  LoopSource(LoopSource&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
  LoopSource& operator=(LoopSource&& other) noexcept {
    if (this != &other) {
      reset();
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  LoopSource(const LoopSource&) = delete;
  LoopSource& operator=(const LoopSource&) = delete;
  ~LoopSource() { reset(); }

  explicit operator bool() const { return id_ != 0; }
  void reset() {
    if (id_ != 0) g_source_remove(std::exchange(id_, 0));
  }
  // The source removes itself: nothing is left to remove.
  void ended() { id_ = 0; }

 private:
  guint id_ = 0;
};

}  // namespace tessaly::host
