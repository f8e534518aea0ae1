#pragma once
// Files dragged onto a window are the host's: the engine never opens a dropped file or
// navigates to it. Drags over the web view are reported to the page bridge instead.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <utility>
#include <vector>

#include "host/glib/gobject_ref.hpp"
#include "host/gtk/bridge_transport.hpp"

namespace tessaly::host::gtk {

class FileDrops {
 public:
  // Takes over file drops on `window`, whose content shows `view`. `transport` outlives
  // this.
  FileDrops(GtkWindow* window, WebKitWebView* view, BridgeTransport& transport);
  ~FileDrops();
  FileDrops(const FileDrops&) = delete;
  FileDrops& operator=(const FileDrops&) = delete;

 private:
  static GdkDragAction on_enter(GtkDropTarget* target, double x, double y, gpointer self);
  static GdkDragAction on_motion(GtkDropTarget* target, double x, double y, gpointer self);
  static gboolean on_drop(GtkDropTarget* target, const GValue* value, double x, double y,
                          gpointer self);
  static void on_leave(GtkDropTarget* target, gpointer self);
  static void on_any_drag_enter(GtkDropControllerMotion* motion, double x, double y,
                                gpointer self);
  static void on_any_drag_leave(GtkDropControllerMotion* motion, gpointer self);

  void hold_back_view_targets();
  void give_back_view_targets();
  void report(GtkDropTarget* target, const char* event, const GValue* value, double x,
              double y) const;

  BridgeTransport* transport_;
  WebKitWebView* view_;  // its owner's, held there
  // The view's own drop targets, held back while files are dragged over the window, with
  // the phase each had.
  std::vector<std::pair<GObjectRef<GtkEventController>, GtkPropagationPhase>> held_back_;
  GObjectRef<GtkEventController> target_;
  GObjectRef<GtkEventController> motion_;
  std::vector<SignalConnection> connections_;
};

}  // namespace tessaly::host::gtk
