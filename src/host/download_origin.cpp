#include "host/download_origin.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "url/url.hpp"

namespace tessaly::host {
namespace {

// `address` names the origin: its own, or for blob: the one inside it.
bool origin_is_service(const url::Url& address, std::string_view domain, bool https_only,
                       std::string_view local_scheme) {
  // The URL Standard gives addresses of schemes it does not know an opaque origin; the
  // program's own scheme is known here.
  if (address.scheme() == local_scheme) return true;
  return url::is_service_origin(address.origin(), domain, https_only);
}

}  // namespace

bool download_asked_by_service(std::string_view download_address, std::string_view referrer,
                               std::string_view domain, bool https_only,
                               std::string_view local_scheme) {
  const auto download = url::parse(download_address);
  if (!download) return false;
  if (download->scheme() == "blob" || referrer.empty()) {
    return origin_is_service(*download, domain, https_only, local_scheme);
  }
  const auto asking = url::parse(referrer);
  return asking && origin_is_service(*asking, domain, https_only, local_scheme);
}

const DownloadAskers::Navigation& DownloadAskers::note(Navigation navigation) {
  if (navigation.redirected) {
    const auto started = std::find_if(navigations_.rbegin(), navigations_.rend(),
                                      [&](const Navigation& n) { return n.id == navigation.id; });
    if (started != navigations_.rend()) {
      if (navigation.asker.empty()) navigation.asker = started->asker;
      navigation.user_action = navigation.user_action || started->user_action;
    }
  }
  if (navigations_.size() >= kept) navigations_.pop_front();
  navigations_.push_back(std::move(navigation));
  return navigations_.back();
}

std::string_view DownloadAskers::asker_of(std::string_view address) const {
  const auto newest = std::find_if(navigations_.rbegin(), navigations_.rend(),
                                   [&](const Navigation& n) { return n.address == address; });
  return newest != navigations_.rend() ? std::string_view(newest->asker) : std::string_view();
}

bool address_inside_domain(std::string_view address, std::string_view domain) {
  const auto parsed = url::parse(address);
  if (!parsed || (parsed->scheme() != "https" && parsed->scheme() != "http") || !parsed->host()) {
    return false;
  }
  return url::host_within_domain(parsed->host()->serialization(), domain);
}

}  // namespace tessaly::host
