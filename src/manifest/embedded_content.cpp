#include "manifest/embedded_content.hpp"

#include "common/text.hpp"
#include "embedded/content_pages.hpp"

namespace tessaly::manifest {
namespace {

constexpr std::string_view fallback_key = "/index.html";

}  // namespace

EmbeddedContent built_in_content() {
  EmbeddedContent content;
  for (const embedded::StoredPage& page : embedded::content_pages) {
    content.pages.emplace(page.key, page.stream);
  }
  return content;
}

std::optional<std::string> find_page(const EmbeddedContent& content, std::string_view key) {
  const auto found = content.pages.find(key);
  if (found == content.pages.end()) return std::nullopt;
  return brotli_decompress(found->second);
}

std::string resolve_page_key(const EmbeddedContent& content, std::string_view request_path) {
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  std::string path = common::percent_decode(request_path);
  if (path.starts_with('/')) path.erase(0, 1);
  if (path.empty()) path = "index.html";
  const std::string key = "/" + path;

  for (std::string candidate : {key, key + ".html", key + "/index.html"}) {
    if (content.pages.contains(std::string_view(candidate))) return candidate;
  }
  return std::string(fallback_key);
}

}  // namespace tessaly::manifest
