#include "host/gtk/bridge_transport.hpp"

#include <array>
#include <charconv>
#include <expected>
#include <optional>
#include <string_view>

#include "host/bridge/document_scripts.hpp"
#include "host/local_origin.hpp"

namespace tessaly::host::gtk {
namespace {

constexpr const char* label_data_key = "tessaly-bridge-window-label";
constexpr const char* endpoint_data_key = "tessaly-bridge-endpoint";
constexpr std::string_view endpoint_prefix = "tessaly-bridge://localhost";

void add_script(WebKitUserContentManager* content, const std::string& source) {
  g_autoptr(WebKitUserScript) script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
}

std::optional<std::string_view> header(SoupMessageHeaders* headers, const char* name) {
  const char* value = headers != nullptr ? soup_message_headers_get_one(headers, name) : nullptr;
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

// Reads at most `limit` + 1 bytes, so that an oversized body is seen as one without
// reading it all.
std::string read_body(WebKitURISchemeRequest* request, std::size_t limit) {
  std::string body;
  g_autoptr(GInputStream) stream = webkit_uri_scheme_request_get_http_body(request);
  if (stream == nullptr) return body;
  std::array<char, 16384> chunk{};
  while (body.size() <= limit) {
    gsize read = 0;
    if (!g_input_stream_read_all(stream, chunk.data(), chunk.size(), &read, nullptr, nullptr) ||
        read == 0) {
      break;
    }
    body.append(chunk.data(), read);
  }
  return body;
}

void respond(WebKitURISchemeRequest* request, guint status, const std::string& text) {
  g_autoptr(GBytes) bytes = g_bytes_new(text.data(), text.size());
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  g_autoptr(WebKitURISchemeResponse) response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(text.size()));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, "application/json");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", "application/json");
  // Pages of any origin read the answer; it never holds more than the refusal of their
  // own call.
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
}

// The engine sets Origin itself and a page cannot; without it the caller is remote.
manifest::CallerOrigin caller_origin(std::optional<std::string_view> origin) {
  std::string_view local = local_content_origin;
  if (local.ends_with('/')) local.remove_suffix(1);
  if (origin && *origin == local) return manifest::LocalOrigin{};
  return manifest::RemoteOrigin{origin.value_or("")};
}

std::string fault_reply(std::optional<std::string_view> error_header, bridge::CallFault fault) {
  std::uint32_t callback = 0;
  if (error_header) {
    const auto [stop, error] =
        std::from_chars(error_header->data(), error_header->data() + error_header->size(), callback);
    if (error != std::errc{} || stop != error_header->data() + error_header->size()) callback = 0;
  }
  return bridge::reply_text({callback, std::string(bridge::fault_message(fault))});
}

}  // namespace

void BridgeTransport::add_scripts(WebKitUserContentManager* content) const {
  add_script(content, std::string(bridge::engine_channel_script()));
  for (const DocumentStartScript& script : bridge::bridge_document_scripts(endpoint_->key)) {
    add_script(content, script.source);
  }
}

void BridgeTransport::serve_endpoint(WebKitWebContext* context) const {
  if (g_object_get_data(G_OBJECT(context), endpoint_data_key) != nullptr) return;
  const std::string scheme(bridge::endpoint_scheme);
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(), on_endpoint_request,
      new std::shared_ptr<const Endpoint>(endpoint_),
      [](gpointer share) { delete static_cast<std::shared_ptr<const Endpoint>*>(share); });
  // Pages served over https may only fetch from a scheme the engine counts as secure.
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), scheme.c_str());
  g_object_set_data(G_OBJECT(context), endpoint_data_key, GINT_TO_POINTER(1));
}

BridgeTransport::Channel::Channel(BridgeTransport& transport, WebKitWebView* view,
                                  std::string label)
    : transport_(&transport), label_(std::move(label)) {
  g_object_set_data_full(G_OBJECT(view), label_data_key, g_strdup(label_.c_str()), g_free);
  transport.serve_endpoint(webkit_web_view_get_context(view));
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  const std::string handler(bridge::channel_handler_name);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(),
                                                                         nullptr);
  const std::string signal = "script-message-with-reply-received::" + handler;
  message_received_ = SignalConnection(content, signal.c_str(), G_CALLBACK(on_message), this);
}

void BridgeTransport::emit(WebKitWebView* /*view*/, std::string_view /*event*/,
                           const nlohmann::json& /*payload*/) const {
  // Only listeners registered through the bridge receive events, and registering one is a
  // call the permission set refuses: no page has a listener, so the event ends here.
}

void BridgeTransport::on_endpoint_request(WebKitURISchemeRequest* request, gpointer endpoint) {
  const Endpoint& transport = **static_cast<const std::shared_ptr<const Endpoint>*>(endpoint);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const auto error_header = header(headers, "X-Tessaly-Error-Callback");
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::string_view address = uri != nullptr ? uri : "";
  std::string_view path;
  if (address.starts_with(endpoint_prefix)) path = address.substr(endpoint_prefix.size());
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const auto key = header(headers, "X-Tessaly-Key");
  // The key first: without it nothing else is read, the body included.
  const bool keyed = key && bridge::keys_match(*key, transport.key);
  const std::string body = keyed ? read_body(request, bridge::max_call_bytes) : std::string();
  const bridge::EndpointRequest parts{
      .method = method != nullptr ? method : "",
      .path = path,
      .key = key,
      .callback = header(headers, "X-Tessaly-Callback"),
      .error_callback = error_header,
      .body = body,
  };
  auto call = bridge::read_endpoint_call(parts, transport.key);
  if (!call) {
    const guint status = call.error() == bridge::CallFault::missing_or_wrong_key ? 403
                         : call.error() == bridge::CallFault::too_large        ? 413
                                                                               : 400;
    respond(request, status, fault_reply(error_header, call.error()));
    return;
  }
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const char* label =
      view != nullptr ? static_cast<const char*>(g_object_get_data(G_OBJECT(view), label_data_key))
                      : nullptr;
  if (label == nullptr) {
    // Not a view this transport serves: nothing to judge the call for.
    respond(request, 403, fault_reply(error_header, bridge::CallFault::missing_or_wrong_key));
    return;
  }
  const auto reply =
      transport.judge.judge(*call, label, label, caller_origin(header(headers, "Origin")));
  respond(request, 200, bridge::reply_text(reply));
}

gboolean BridgeTransport::Channel::on_message(WebKitUserContentManager* /*content*/,
                                             JSCValue* message, WebKitScriptMessageReply* reply,
                                             gpointer self) {
  const auto& channel = *static_cast<const Channel*>(self);
  const Endpoint& transport = *channel.transport_->endpoint_;
  // The channel tells neither the frame nor its origin: every call counts as remote.
  std::expected<bridge::BridgeCall, bridge::CallFault> call =
      std::unexpected(bridge::CallFault::malformed);
  if (jsc_value_is_string(message)) {
    g_autofree char* text = jsc_value_to_string(message);
    call = bridge::read_channel_call(text != nullptr ? text : "", transport.key);
  }
  if (!call) {
    const std::string fault(bridge::fault_message(call.error()));
    webkit_script_message_reply_return_error_message(reply, fault.c_str());
    return TRUE;
  }
  const auto answer = transport.judge.judge(*call, channel.label_, channel.label_,
                                             manifest::RemoteOrigin{""});
  const std::string text = bridge::reply_text(answer);
  g_autoptr(JSCValue) value = jsc_value_new_string(jsc_value_get_context(message), text.c_str());
  webkit_script_message_reply_return_value(reply, value);
  return TRUE;
}

}  // namespace tessaly::host::gtk
