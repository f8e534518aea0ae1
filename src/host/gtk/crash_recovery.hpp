#pragma once
// When the engine's content process under a page dies, the window must not keep showing
// the page's last, dead picture: the page is loaded again, and if it keeps dying, a short
// message with a button to try again takes its place.

#include <webkit/webkit.h>

#include "host/crash_recovery_policy.hpp"
#include "host/glib/gobject_ref.hpp"
#include "host/gtk/window_notices.hpp"

namespace tessaly::host::gtk {

class CrashRecovery {
 public:
  // Watches `view`; `notices` is the layer over it, for the message.
  CrashRecovery(WebKitWebView* view, NoticeLayer& notices);
  CrashRecovery(const CrashRecovery&) = delete;
  CrashRecovery& operator=(const CrashRecovery&) = delete;

 private:
  static void on_web_process_terminated(WebKitWebView* view,
                                        WebKitWebProcessTerminationReason reason, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);

  NoticeLayer* notices_;
  CrashRecoveryPolicy policy_;
  SignalConnection terminated_;
  SignalConnection load_changed_;
};

}  // namespace tessaly::host::gtk
