/*
 * Names a frame's origin for dialogs, decides whether a frame may print, and counts a page's
 * script dialogs so that later ones offer silencing.
 */
#include "host/frame_requests.hpp"

#include "host/permission_origin.hpp"
#include "url/url.hpp"

namespace tessaly::host {

std::string origin_label(std::string_view origin) {
  const auto parsed = url::parse(origin);
  if (!parsed || !parsed->host().has_value() || parsed->host()->serialization().empty()) {
    return "An embedded page";
  }
  return parsed->host_and_port();
}

bool may_print(const std::optional<FrameNote>& note, std::string_view domain) {
  if (!note) return false;
  return note->activated || may_request_permissions(note->origin, domain);
}

DialogSeries::Step DialogSeries::next() {
  if (silenced_) return Step::answer_at_once;
  ++shown_;
  // Counted only while not silenced: the first dialog after new_page() is shown plainly, the
  // second and later offer silencing.
  return shown_ > 1 ? Step::show_with_silence : Step::show;
}

}  // namespace tessaly::host
