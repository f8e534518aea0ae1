#pragma once
// The one place that decides what may be shown in the main window: pages of the
// service stay, other web, mail and telephone addresses go to the desktop's default
// handler, anything else is refused.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "url/url.hpp"

namespace tessaly {

// Hands an address to the desktop's default handler for its scheme. Success, or the
// system's error code. Failures are the caller's to ignore.
using OpenExternal = std::function<std::expected<void, int>(std::string_view address)>;

class NavigationPolicy {
 public:
  // `domain` is compared byte for byte against parsed hosts: no case folding, no
  // trailing-dot removal, no IDNA conversion of its own. `https_only`: the service is
  // reached over https alone (its entry page is https, see url::https_only_service).
  NavigationPolicy(std::string domain, OpenExternal open_external, bool https_only = true);

  // True: the navigation proceeds in the window. False: it is cancelled; web, mail
  // and telephone addresses outside the service have then been handed out.
  [[nodiscard]] bool allows(const url::Url& target) const;

  // The decision alone, without handing anything out.
  enum class Verdict { proceed, open_externally, refuse };
  [[nodiscard]] Verdict judge(const url::Url& target) const;

  // What a request for `target` fetches instead: for an https-only service, an http
  // address on the domain goes out over https (it proceeds, and stays in the window, as
  // that secure address). Nothing for every other address.
  [[nodiscard]] std::optional<url::Url> secure_form(const url::Url& target) const;

  [[nodiscard]] const std::string& domain() const noexcept { return domain_; }
  [[nodiscard]] bool https_only() const noexcept { return https_only_; }

 private:
  std::string domain_;
  bool https_only_;
  OpenExternal open_external_;
};

}  // namespace tessaly
