#include "host/permission_origin.hpp"

#include <string>

#include "url/url.hpp"

namespace tessaly::host {

bool may_request_permissions(std::string_view page_address, std::string_view domain) {
  const auto page = url::parse(page_address);
  // Plain http never, whatever the service's own address: what the user allows must
  // reach the service and nobody on the way.
  return page && url::is_service_address(*page, domain, /*https_only=*/true);
}

}  // namespace tessaly::host
