#pragma once
// Hands addresses to the shell's default handler for the program's windows: only what may
// leave the program (address_for_default_handler), and only with a reason (HandOutLimiter:
// something the user did, else rarely, never in a flood).

#include <expected>
#include <string_view>

#include "host/hand_out_limiter.hpp"

namespace tessaly::host::win32 {

class HandOuts {
 public:
  // The user acted in a window: the engine says a navigation was started by the user.
  void note_user_action();

  // Launches `address`'s handler, synchronously: success, or why not: not an address to
  // hand out or over the limit (ERROR_NOT_SUPPORTED, ERROR_BUSY), or the shell's error.
  // Addresses come from the main frame's navigations, unless a FrameRequest lives.
  [[nodiscard]] std::expected<void, int> open(std::string_view address);

  // Marks the hand-outs asked for while it lives (on the main thread, synchronously: the
  // navigation handler's decision) as a child frame's. A frame may belong to any site: it
  // never spends a user action the window saw elsewhere, so without one of its own (the
  // engine's word that the user started its navigation) it gets no mail or telephone
  // hand-out at all and web hand-outs only as rarely as any unprompted one.
  class FrameRequest {
   public:
    explicit FrameRequest(bool user_initiated) : unprompted_(!user_initiated) {
      ++depth_;
      if (unprompted_) ++unprompted_depth_;
    }
    ~FrameRequest() {
      --depth_;
      if (unprompted_) --unprompted_depth_;
    }
    FrameRequest(const FrameRequest&) = delete;
    FrameRequest& operator=(const FrameRequest&) = delete;
    [[nodiscard]] static bool active() { return depth_ > 0; }
    [[nodiscard]] static bool unprompted() { return unprompted_depth_ > 0; }

   private:
    bool unprompted_;
    static inline unsigned depth_ = 0;
    static inline unsigned unprompted_depth_ = 0;
  };

 private:
  HandOutLimiter limiter_;
};

}  // namespace tessaly::host::win32
