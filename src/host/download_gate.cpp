#include "host/download_gate.hpp"

#include <algorithm>
#include <utility>

namespace tessaly::host {

void DownloadGate::note_navigation(std::string address, bool user_action, std::int64_t now_us) {
  if (!user_action || address.empty()) return;
  if (gestures_.size() >= gestures_kept) gestures_.pop_front();
  gestures_.push_back({std::move(address), now_us});
}

bool DownloadGate::user_acted_for(std::string_view address, std::int64_t now_us) const {
  return std::any_of(gestures_.begin(), gestures_.end(), [&](const Gesture& gesture) {
    return gesture.address == address && now_us - gesture.when_us < gesture_lifetime_us;
  });
}

DownloadVerdict DownloadGate::judge(const DownloadRequest& request, std::int64_t now_us) {
  if (request.asked_by_user || user_acted_for(request.address, now_us)) {
    return DownloadVerdict::start;
  }
  if (!request.from_service) return DownloadVerdict::refuse;
  switch (answer_) {
    case Answer::allowed:
      return DownloadVerdict::start;
    case Answer::refused:
      return DownloadVerdict::refuse;
    case Answer::asking:
      return DownloadVerdict::wait;
    case Answer::none:
      break;
  }
  if (automatic_ < free_automatic_downloads) {
    ++automatic_;
    return DownloadVerdict::start;
  }
  answer_ = Answer::asking;
  return DownloadVerdict::ask;
}

void DownloadGate::answer(bool allowed) {
  answer_ = allowed ? Answer::allowed : Answer::refused;
}

void DownloadGate::new_page() {
  automatic_ = 0;
  // A question still open is the new page's too: its answer then holds for this page.
  if (answer_ != Answer::asking) answer_ = Answer::none;
}

}  // namespace tessaly::host
