#pragma once
// Script dialogs, printing and the asking site of permission questions, per frame. The
// engine's signals here do not say which frame opened a dialog or asked to print; the
// navigation guard in the content process notes it just before (see frame_notes.hpp), so
// a dialog names the frame's own site, an outside frame prints only after the user acted
// in it, and the user can silence a page's dialogs.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <optional>
#include <string>

#include "host/frame_requests.hpp"
#include "host/glib/gobject_ref.hpp"

namespace tessaly::host::gtk {

class FrameDialogs {
 public:
  // `domain` is the service's; `window` holds `view`. Both outlive this (BrowserView).
  FrameDialogs(GtkWindow* window, WebKitWebView* view, std::string domain);
  ~FrameDialogs();
  FrameDialogs(const FrameDialogs&) = delete;
  FrameDialogs& operator=(const FrameDialogs&) = delete;

  // The origin of the frame that last asked for a permission, once: the permission
  // question that follows names it.
  [[nodiscard]] std::optional<std::string> take_permission_origin();

  struct OpenDialog;  // one dialog on screen

 private:

  static gboolean on_message(WebKitWebView* view, WebKitUserMessage* message, gpointer self);
  static gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog,
                                   gpointer self);
  static gboolean on_print(WebKitWebView* view, WebKitPrintOperation* operation, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void on_response(GtkDialog* shown, int response, gpointer open);
  static gboolean on_print_note_overdue(gpointer self);

  // Decides a print that waited for its frame's note, with the note there is by now.
  void decide_waiting_print();
  void drop_waiting_print();

  void show(WebKitScriptDialog* dialog, const std::string& site, bool offer_silence);

  GtkWindow* window_;
  std::string domain_;
  DialogSeries series_;
  std::optional<FrameNote> dialog_note_;
  std::optional<FrameNote> print_note_;
  std::optional<FrameNote> permission_note_;
  GtkWidget* open_ = nullptr;  // the dialog on screen, if any
  // A page's print request whose frame note had not come yet, and the time it waits.
  GObjectRef<WebKitPrintOperation> waiting_print_;
  LoopSource waiting_print_timer_;
  SignalConnection noted_;
  SignalConnection dialog_asked_;
  SignalConnection print_asked_;
  SignalConnection loads_;
};

}  // namespace tessaly::host::gtk
