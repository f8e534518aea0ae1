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

DownloadVerdict DownloadGate::judge(const DownloadRequest& request, std::int64_t now_us) const {
  if (request.asked_by_user || request.from_service) return DownloadVerdict::start;
  return user_acted_for(request.address, now_us) ? DownloadVerdict::start
                                                 : DownloadVerdict::refuse;
}

}  // namespace tessaly::host
