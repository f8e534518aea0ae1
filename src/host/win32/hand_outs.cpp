#include "host/win32/hand_outs.hpp"

#include <windows.h>

#include "common/win32/text.hpp"
#include "host/navigation.hpp"
#include "host/win32/opener.hpp"
#include "url/url.hpp"

namespace tessaly::host::win32 {

void HandOuts::note_user_action() { limiter_.note_user_action(HandOutLimiter::Clock::now()); }

std::expected<void, int> HandOuts::open(std::string_view address) {
  const auto checked = address_for_default_handler(address);
  if (!checked) return std::unexpected(static_cast<int>(ERROR_NOT_SUPPORTED));
  const auto scheme = url::parse(*checked)->scheme();
  const auto source = FrameRequest::active() ? HandOutLimiter::Source::any_frame
                                             : HandOutLimiter::Source::main_frame;
  const auto cause = FrameRequest::unprompted() ? HandOutLimiter::Cause::page_script
                                                : HandOutLimiter::Cause::unknown;
  if (!limiter_.admit(scheme, source, HandOutLimiter::Clock::now(), cause)) {
    return std::unexpected(static_cast<int>(ERROR_BUSY));
  }
  // Exactly the text that was checked is launched.
  if (auto opened = shell_open(common::to_wide(*checked)); !opened) {
    return std::unexpected(static_cast<int>(opened.error()));
  }
  return {};
}

}  // namespace tessaly::host::win32
