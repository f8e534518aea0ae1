#pragma once
// Hands addresses to the desktop's default handler for the program's windows: only with
// a reason (something the user did in a window, see HandOutLimiter), and without waiting
// for the desktop, so that a slow desktop service never freezes a window.

#include <gtk/gtk.h>

#include <expected>
#include <string_view>

#include "host/hand_out_limiter.hpp"

namespace tessaly::host::gtk {

class HandOuts {
 public:
  HandOuts() = default;
  HandOuts(const HandOuts&) = delete;
  HandOuts& operator=(const HandOuts&) = delete;

  // Counts the user's key and button presses in `window` as reasons for hand-outs. The
  // window's watcher points here: this must outlive the window.
  void watch(GtkWindow* window);

  // Starts the launch of `address`'s handler: success once it is under way, or the reason
  // it was not: not an address to hand out (G_IO_ERROR_NOT_SUPPORTED) or over the limit
  // (G_IO_ERROR_BUSY). The launch's own outcome is not waited for. While a ScriptedRequest
  // lives, the address is one the page's script asked for by itself.
  [[nodiscard]] std::expected<void, int> open(std::string_view address);

  // Marks the hand-outs asked for while it lives (on the main thread, synchronously: the
  // navigation handler's decision) as the page's own doing, such as a click its script
  // made: they never spend the user's action (HandOutLimiter::Cause::page_script).
  class ScriptedRequest {
   public:
    ScriptedRequest() { ++depth_; }
    ~ScriptedRequest() { --depth_; }
    ScriptedRequest(const ScriptedRequest&) = delete;
    ScriptedRequest& operator=(const ScriptedRequest&) = delete;
    [[nodiscard]] static bool active() { return depth_ > 0; }

   private:
    static inline unsigned depth_ = 0;
  };

 private:
  static gboolean on_window_event(GtkEventControllerLegacy* controller, GdkEvent* event,
                                  gpointer self);

  HandOutLimiter limiter_;
};

}  // namespace tessaly::host::gtk
