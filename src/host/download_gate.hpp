#pragma once
// Which downloads a page may start. One the user asked for (a menu item, Retry) starts; so
// does one that followed a user action: a navigation to the download's address after a
// click or key in its frame, a short while ago. The service's own pages may start a few
// more by themselves (an export, a file asked for earlier); past those the user is asked
// once whether the page may download several files, and the answer holds for the page.
// A frame from anywhere else needs a user action for every download. Without this, a
// page could fill the Downloads folder with files nobody asked for.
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

enum class DownloadVerdict : std::uint8_t {
  start,
  ask,     // the first download past the page's free ones: ask the user, it waits
  wait,    // the question is open: it waits for the answer
  refuse,
};

class DownloadGate {
 public:
  // How long a user action vouches for a download of the address it navigated to.
  static constexpr std::int64_t gesture_lifetime_us = 10'000'000;
  static constexpr std::size_t gestures_kept = 32;

  // Downloads the service's page may start by itself before the user is asked.
  static constexpr unsigned free_automatic_downloads = 3;

  // A navigation of one of the page's frames; only those after a user action count.
  void note_navigation(std::string address, bool user_action, std::int64_t now_us);

  // Judges a download and counts it when it is the page's own.
  [[nodiscard]] DownloadVerdict judge(const DownloadRequest& request, std::int64_t now_us);

  // The user's answer to the question that an `ask` verdict asked for.
  void answer(bool allowed);

  // Another document in the main frame: its downloads are counted, and asked about, anew.
  void new_page();

 private:
  enum class Answer : std::uint8_t { none, asking, allowed, refused };

  [[nodiscard]] bool user_acted_for(std::string_view address, std::int64_t now_us) const;

  struct Gesture {
    std::string address;
    std::int64_t when_us = 0;
  };
  std::deque<Gesture> gestures_;  // oldest first
  unsigned automatic_ = 0;        // the page's downloads without a user action
  Answer answer_ = Answer::none;
};

}  // namespace tessaly::host
