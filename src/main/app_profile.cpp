#include "main/app_profile.hpp"

#include <string>
#include <utility>

#include "common/fatal_stop.hpp"
#include "main/json_reader.hpp"

namespace tessaly {
namespace {

// The string member `key` of the top-level object, or nothing when the value is
// not an object, lacks the member or holds another type. Keys compare byte for
// byte after unescaping.
const std::string* string_member(const nlohmann::json& document, const char* key) {
  if (!document.is_object()) return nullptr;
  const auto found = document.find(key);
  if (found == document.end() || !found->is_string()) return nullptr;
  return found->get_ptr<const std::string*>();
}

}  // namespace

std::expected<AppProfile, ProfileError> read_app_profile(std::string_view text) {
  auto document = json::read_document(text);
  if (!document) return std::unexpected(ProfileError{"app.json", std::move(document.error())});

  // The checks run in this order whatever the order of the members in the text.
  const std::string* url_text = string_member(*document, "url");
  if (url_text == nullptr) return std::unexpected(ProfileError{"url", {}});
  auto parsed_url = url::parse(*url_text);
  if (!parsed_url) {
    return std::unexpected(ProfileError{"url", std::string(url::error_name(parsed_url.error()))});
  }

  const std::string* domain = string_member(*document, "domain");
  if (domain == nullptr) return std::unexpected(ProfileError{"domain", {}});

  const std::string* name = string_member(*document, "name");
  if (name == nullptr) return std::unexpected(ProfileError{"name", {}});

  return AppProfile{*name, std::move(*parsed_url), *domain};
}

AppProfile AppProfile::parse(std::string_view text) {
  auto profile = read_app_profile(text);
  if (!profile) {
    const ProfileError& error = profile.error();
    if (error.description.empty()) fatal_stop(error.message, error.where);
    fatal_stop(error.message, error.description, error.where);
  }
  return std::move(*profile);
}

}  // namespace tessaly
