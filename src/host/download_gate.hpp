#pragma once
// Which downloads a page may start. One the user asked for (a menu item, Retry) starts; so
// does one the service's own pages start (an export, a file asked for earlier). A frame
// from anywhere else needs a user action in it first: a navigation to the download's
// address that followed a click or key in that frame, a short while ago. Without this, a
// frame could fill the Downloads folder with files nobody asked for.
//
// No clock and no toolkit here: times are microseconds on any steady clock.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace tessaly::host {

struct DownloadRequest {
  std::string_view address;
  bool asked_by_user = false;  // from the program's own menu items or buttons
  bool from_service = false;   // see download_asked_by_service
};

enum class DownloadVerdict : std::uint8_t { start, refuse };

class DownloadGate {
 public:
  // How long a user action vouches for a download of the address it navigated to.
  static constexpr std::int64_t gesture_lifetime_us = 10'000'000;
  static constexpr std::size_t gestures_kept = 32;

  // A navigation of one of the page's frames; only those after a user action count.
  void note_navigation(std::string address, bool user_action, std::int64_t now_us);

  [[nodiscard]] DownloadVerdict judge(const DownloadRequest& request, std::int64_t now_us) const;

 private:
  [[nodiscard]] bool user_acted_for(std::string_view address, std::int64_t now_us) const;

  struct Gesture {
    std::string address;
    std::int64_t when_us = 0;
  };
  std::deque<Gesture> gestures_;  // oldest first
};

}  // namespace tessaly::host
