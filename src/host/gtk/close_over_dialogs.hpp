#pragma once
// The desktop's request to close a window, honoured while the window shows a dialog. GTK
// withholds a close request from a window under a modal dialog of its own, so closing the
// window while a page's alert or a permission question was open did nothing. The user
// closing the window means its dialogs too: each is dismissed as its own close button
// would dismiss it, before GTK looks at the request.

#include <gtk/gtk.h>

#include <memory>

namespace tessaly::host::gtk {

class CloseOverDialogs {
 public:
  // `window` outlives this (BrowserView).
  explicit CloseOverDialogs(GtkWindow* window);
  ~CloseOverDialogs();
  CloseOverDialogs(const CloseOverDialogs&) = delete;
  CloseOverDialogs& operator=(const CloseOverDialogs&) = delete;

 private:
  static gboolean on_surface_event(GSignalInvocationHint* hint, guint count,
                                   const GValue* values, gpointer self);
  void dismiss_dialogs();

  GtkWindow* window_;
  // Keeps the surfaces' signals registered while the hook is in.
  std::unique_ptr<GTypeClass, decltype(&g_type_class_unref)> surface_class_;
  guint signal_ = 0;
  gulong hook_ = 0;
};

}  // namespace tessaly::host::gtk
