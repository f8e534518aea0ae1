#pragma once
// What the program lets a frame of the page do on the user's screen: script dialogs,
// printing, permission questions. A page's child frames may belong to any site, and
// nothing they show may pass for the service.

#include <optional>
#include <string>
#include <string_view>

namespace tessaly::host {

// A frame about to open a dialog, print or ask, as its content process noted it.
struct FrameNote {
  std::string origin;      // serialized: "https://evil.example", or "null"
  bool activated = false;  // the frame itself has a fresh user action
};

// How a dialog names the frame's origin: its host, with a port other than the scheme's
// default; an opaque or unreadable origin is no site at all.
[[nodiscard]] std::string origin_label(std::string_view origin);

// Whether printing may start: the service's own pages (https on `domain`) may print
// whenever they like; any other frame only right after the user acted in it. Without a
// note nothing is known of the frame, and nothing prints.
[[nodiscard]] bool may_print(const std::optional<FrameNote>& note, std::string_view domain);

// The script dialogs of one page, one after the other. From the second on, the user may
// silence the rest, as browsers offer; a silenced page's dialogs are answered at once
// (alert closes, confirm says no, prompt gives nothing) until the window shows another
// document.
class DialogSeries {
 public:
  enum class Step : unsigned char { show, show_with_silence, answer_at_once };

  [[nodiscard]] Step next();
  void silence() { silenced_ = true; }
  void new_page() {
    shown_ = 0;
    silenced_ = false;
  }

 private:
  unsigned shown_ = 0;
  bool silenced_ = false;
};

}  // namespace tessaly::host
