#include "main/main_window.hpp"

#include <string>
#include <utility>

#include "main/navigation_policy.hpp"
#include "main/page_script.hpp"

namespace tessaly {

std::expected<void, host::HostError> create_main_window(host::Host& host, AppProfile profile) {
  host::WindowDescription window{
      .label = "main",
      .title = std::move(profile.name),
      .inner_size = {.width = 1280, .height = 820},
      .min_inner_size = {.width = 400, .height = 560},
  };
  // The policy keeps its own copy of the domain and hands addresses out through the
  // host, which outlives every window.
  std::string domain = profile.domain;
  NavigationPolicy policy(
      std::move(profile.domain),
      [&host](std::string_view address) { return host.open_external(address); },
      url::https_only_service(profile.url));
  host::WebViewDescription web_view{
      .content_url = std::move(profile.url),
      // The program's own script comes last, after any the host or the bridge adds.
      .document_start_scripts = {{.source = std::string(page_script()), .main_frame_only = true}},
      .navigation_handler = [policy = std::move(policy)](const url::Url& target) {
        return policy.allows(target);
      },
      .navigation_domain = std::move(domain),
  };
  return host.create_window(std::move(window), std::move(web_view));
}

}  // namespace tessaly
