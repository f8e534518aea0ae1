#include "main/navigation_policy.hpp"

#include <utility>

namespace tessaly {

NavigationPolicy::NavigationPolicy(std::string domain, OpenExternal open_external,
                                   bool https_only)
    : domain_(std::move(domain)), https_only_(https_only), open_external_(std::move(open_external)) {}

std::optional<url::Url> NavigationPolicy::secure_form(const url::Url& target) const {
  return url::secure_service_address(target, domain_, https_only_);
}

NavigationPolicy::Verdict NavigationPolicy::judge(const url::Url& target) const {
  const std::string& scheme = target.scheme();
  if (scheme == "data" || scheme == "blob" || scheme == "about") return Verdict::proceed;

  const bool web = scheme == "http" || scheme == "https";
  if (web && target.host().has_value()) {
    // The parser has already lower-cased the host and turned international labels into
    // their ASCII form; the comparison itself normalises nothing. Plain http on the domain
    // of an https-only service stays too: it is fetched as its secure form.
    if (url::host_within_domain(target.host()->serialization(), domain_)) return Verdict::proceed;
  }
  if (web || scheme == "mailto" || scheme == "tel") return Verdict::open_externally;
  return Verdict::refuse;
}

bool NavigationPolicy::allows(const url::Url& target) const {
  switch (judge(target)) {
    case Verdict::proceed:
      return true;
    case Verdict::open_externally:
      // The normalised serialization goes out, never the page's own text; a failed
      // launch changes nothing: the navigation is cancelled all the same.
      if (open_external_) (void)open_external_(target.href());
      return false;
    case Verdict::refuse:
      return false;
  }
  return false;
}

}  // namespace tessaly
