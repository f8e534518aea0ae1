#include "host/gtk/frame_memory.hpp"

#include <malloc.h>

namespace tessaly::host::gtk {
namespace {

// Buffers up to the largest size the library keeps in its heap (a full-HD window's is 8 MB)
// are kept there while typing.
constexpr int largest_kept_block = 32 * 1024 * 1024;
constexpr int kept_free_memory = 256 * 1024 * 1024;
// The C library's defaults.
constexpr int default_mmap_threshold = 128 * 1024;
constexpr int default_trim_threshold = 128 * 1024;
constexpr gint64 typing_pause_us = G_USEC_PER_SEC;

// One for the process: the allocator is the process's. The main context holds it while it
// is attached.
GSource* typing_ends = nullptr;

gboolean on_typing_ended(gpointer /*data*/) {
  mallopt(M_MMAP_THRESHOLD, default_mmap_threshold);
  mallopt(M_TRIM_THRESHOLD, default_trim_threshold);
  malloc_trim(0);
  typing_ends = nullptr;  // removed, and so let go, once this returns
  return G_SOURCE_REMOVE;
}

gboolean on_key_pressed(GtkEventControllerKey* /*keys*/, guint /*keyval*/, guint /*keycode*/,
                        GdkModifierType /*state*/, gpointer /*data*/) {
  if (typing_ends == nullptr) {
    mallopt(M_MMAP_THRESHOLD, largest_kept_block);
    mallopt(M_TRIM_THRESHOLD, kept_free_memory);
    g_autoptr(GSource) source = g_timeout_source_new(0);
    g_source_set_callback(source, on_typing_ended, nullptr, nullptr);
    g_source_attach(source, nullptr);
    typing_ends = source;
  }
  // Moved on with every key rather than made anew.
  g_source_set_ready_time(typing_ends, g_get_monotonic_time() + typing_pause_us);
  return FALSE;
}

}  // namespace

void keep_frame_memory_while_typing(GtkWindow* window) {
  // Capture phase on the window: every key, before the page or any bar takes it; the key
  // goes on unchanged.
  GtkEventController* keys = gtk_event_controller_key_new();
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  g_signal_connect(keys, "key-pressed", G_CALLBACK(on_key_pressed), nullptr);
  gtk_widget_add_controller(GTK_WIDGET(window), keys);
}

}  // namespace tessaly::host::gtk
