#include "host/gtk/crash_recovery.hpp"

namespace tessaly::host::gtk {

CrashRecovery::CrashRecovery(WebKitWebView* view, NoticeLayer& notices)
    : notices_(&notices),
      terminated_(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this),
      load_changed_(view, "load-changed", G_CALLBACK(on_load_changed), this) {}

void CrashRecovery::on_web_process_terminated(WebKitWebView* view,
                                              WebKitWebProcessTerminationReason reason,
                                              gpointer self) {
  // The program never ends the process itself; should it ever, it knows what follows.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  auto& recovery = *static_cast<CrashRecovery*>(self);
  switch (recovery.policy_.on_process_ended(CrashRecoveryPolicy::Clock::now())) {
    case CrashRecoveryPolicy::Action::reload:
      webkit_web_view_reload(view);
      return;
    case CrashRecoveryPolicy::Action::ask_user:
      // The retry action is kept by the notice layer of the same view, which goes with it.
      recovery.notices_->cover("This page keeps stopping",
                               reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                                   ? "It used too much memory and was reloaded, but stopped again."
                                   : "It was reloaded, but stopped again.",
                               "_Try Again", [view, &recovery] {
                                 recovery.policy_.on_user_retry();
                                 webkit_web_view_reload(view);
                               });
      return;
  }
}

// A document from the new process is on screen: whatever covered the dead one goes.
void CrashRecovery::on_load_changed(WebKitWebView* /*view*/, WebKitLoadEvent event,
                                    gpointer self) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<CrashRecovery*>(self)->notices_->uncover();
}

}  // namespace tessaly::host::gtk
