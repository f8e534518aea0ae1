#include "host/permission_origin.hpp"

#include <string>

#include "url/url.hpp"

namespace tessaly::host {

bool may_request_permissions(std::string_view page_address, std::string_view domain) {
  const auto page = url::parse(page_address);
  if (!page || page->scheme() != "https" || !page->host().has_value()) return false;
  // The parser has lower-cased the host and turned international labels into ASCII.
  return url::host_within_domain(page->host()->serialization(), domain);
}

}  // namespace tessaly::host
