#pragma once
// Which downloads a page may start on its own. The service's pages may (an export, a file
// it was asked for earlier); a frame from anywhere else needs a user action in it first,
// or it could fill the Downloads folder with files nobody asked for.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace tessaly::host {

// The origin that asked for a download: a blob: address names the document that made it;
// otherwise the referrer (the asking document's address, as the engine sends it), and
// without one the download's own address. True when that origin is the service's (its
// `domain` or a subdomain, over https, or plain http too when not `https_only`: see
// url::is_service_origin) or `local_scheme`'s (the program's own content); false for
// every other origin and for one that cannot be told (a data: address without a
// referrer).
[[nodiscard]] bool download_asked_by_service(std::string_view download_address,
                                             std::string_view referrer, std::string_view domain,
                                             bool https_only, std::string_view local_scheme);

// Where an engine's download names no referrer of its own: the navigations of the page's
// frames that could turn into downloads, newest last, each with the document that asked for
// it. A redirect belongs to the navigation it continues: it keeps that one's asker, and the
// user's action, where the engine says nothing of its own.
class DownloadAskers {
 public:
  static constexpr std::size_t kept = 32;

  struct Navigation {
    std::uint64_t id = 0;  // the engine's, the same for a navigation and its redirects
    std::string address;
    std::string asker;  // the asking document's address, empty when unknown
    bool user_action = false;
    bool redirected = false;
  };

  // Notes a navigation and returns it as noted: with what it took over from the navigation
  // it continues.
  const Navigation& note(Navigation navigation);

  // The asker of the newest navigation to `address`; empty when none is known.
  [[nodiscard]] std::string_view asker_of(std::string_view address) const;

 private:
  std::deque<Navigation> navigations_;  // oldest first
};

// True when `address` is a web address on `domain` or one of its subdomains.
[[nodiscard]] bool address_inside_domain(std::string_view address, std::string_view domain);

}  // namespace tessaly::host
