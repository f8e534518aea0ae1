#include "host/bridge/document_scripts.hpp"

#include <nlohmann/json.hpp>

#include "host/bridge/calls.hpp"

#include "embedded/bridge_bootstrap.hpp"
#include "embedded/bridge_core.hpp"
#include "embedded/bridge_drag_regions.hpp"
#include "embedded/bridge_engine_channel.hpp"
#include "embedded/bridge_event.hpp"
#include "embedded/bridge_identity.hpp"
#include "embedded/bridge_key_holder.hpp"
#include "embedded/bridge_message_channel.hpp"
#include "embedded/bridge_opener_links.hpp"
#include "embedded/bridge_path.hpp"
#include "embedded/bridge_transport.hpp"

namespace tessaly::host::bridge {
namespace {

constexpr std::string_view key_placeholder = "__TESSALY_BRIDGE_KEY__";
constexpr std::string_view channel_placeholder = "__TESSALY_CHANNEL_NAME__";
constexpr std::string_view call_limit_placeholder = "__TESSALY_CALL_LIMIT__";

void replace(std::string& source, std::string_view placeholder, std::string_view text) {
  source.replace(source.find(placeholder), placeholder.size(), text);
}

DocumentStartScript script(std::string source) {
  return DocumentStartScript{.source = std::move(source), .main_frame_only = false};
}

}  // namespace

std::string engine_channel_script() {
  std::string source(embedded::engine_channel_script);
  replace(source, call_limit_placeholder, std::to_string(max_call_bytes));
  return source;
}

std::string key_holder_script(std::string_view key) {
  std::string source(embedded::key_holder_script);
  replace(source, key_placeholder, nlohmann::json(std::string(key)).dump());
  replace(source, channel_placeholder, channel_handler_name);
  replace(source, call_limit_placeholder, std::to_string(max_call_bytes));
  return source;
}

std::vector<DocumentStartScript> bridge_document_scripts() {
  std::vector<DocumentStartScript> scripts;
  scripts.push_back(script(std::string(embedded::message_channel_script)));
  scripts.push_back(script(std::string(embedded::bootstrap_script)));
  scripts.push_back(script(std::string(embedded::transport_script)));
  scripts.push_back(script(std::string(embedded::identity_script)));
  scripts.push_back(script(std::string(embedded::core_script)));
  scripts.push_back(script(std::string(embedded::opener_links_script)));
  scripts.push_back(script(std::string(embedded::path_script)));
  scripts.push_back(script(std::string(embedded::event_script)));
  scripts.push_back(script(std::string(embedded::drag_regions_script)));
  return scripts;
}

}  // namespace tessaly::host::bridge
