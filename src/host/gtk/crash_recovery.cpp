#include "host/gtk/crash_recovery.hpp"

#include <string>

namespace tessaly::host::gtk {
namespace {

// The page again, in a new content process. A process that died before the engine heard
// of its first commit (while the first page was on its way, or in the moment it loaded)
// leaves no page in the history for a reload, which would start an empty process: the
// address it was loading is loaded afresh.
void load_again(WebKitWebView* view) {
  WebKitBackForwardList* history = webkit_web_view_get_back_forward_list(view);
  const char* address = webkit_web_view_get_uri(view);
  if (webkit_back_forward_list_get_current_item(history) == nullptr && address != nullptr &&
      *address != '\0') {
    webkit_web_view_load_uri(view, address);
  } else {
    webkit_web_view_reload(view);
  }
}

std::string reloaded_notice(WebKitWebProcessTerminationReason reason) {
  return reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
             ? "The page used too much memory and was reloaded."
             : "The page stopped working and was reloaded.";
}

}  // namespace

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
      // Whatever the user had typed into the page is gone with it: say why.
      recovery.notices_->show(
          {.text = reloaded_notice(reason), .action_label = {}, .action = {}});
      load_again(view);
      return;
    case CrashRecoveryPolicy::Action::ask_user:
      // The message says it all: the page was reloaded and has stopped again.
      recovery.notices_->withdraw(reloaded_notice(WEBKIT_WEB_PROCESS_CRASHED));
      recovery.notices_->withdraw(reloaded_notice(WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT));
      // The retry action is kept by the notice layer of the same view, which goes with it.
      recovery.notices_->cover("This page keeps stopping",
                               reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                                   ? "It used too much memory and was reloaded, but stopped again."
                                   : "It was reloaded, but stopped again.",
                               "_Try Again", [view, &recovery] {
                                 recovery.policy_.on_user_retry();
                                 load_again(view);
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
