#include "host/gtk/bridge_transport.hpp"

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "host/bridge/call_budget.hpp"
#include "host/bridge/calls.hpp"
#include "host/bridge/exchange.hpp"
#include "host/bridge/document_scripts.hpp"
#include "host/gtk/extension/guard_protocol.hpp"
#include "host/local_origin.hpp"

namespace tessaly::host::gtk {
namespace {

constexpr const char* label_data_key = "tessaly-bridge-window-label";
constexpr const char* endpoint_data_key = "tessaly-bridge-endpoint";
constexpr const char* budget_data_key = "tessaly-bridge-budget";
constexpr std::string_view endpoint_prefix = "tessaly-bridge://localhost";
// The guard in the page's process lets only the key holder's marked calls reach the endpoint.
static_assert(bridge::endpoint_scheme == webkit::endpoint_scheme);
static_assert(bridge::key_world_name == std::string_view(webkit::key_holder_world));

// `world` null: the page's own script world.
void add_script(WebKitUserContentManager* content, const std::string& source,
                const char* world = nullptr) {
  g_autoptr(WebKitUserScript) script =
      world != nullptr
          ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                             nullptr, nullptr)
          : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
}

std::optional<std::string_view> header(SoupMessageHeaders* headers, const char* name) {
  const char* value = headers != nullptr ? soup_message_headers_get_one(headers, name) : nullptr;
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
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

void respond(WebKitURISchemeRequest* request, const bridge::EndpointAnswer& answer) {
  respond(request, static_cast<guint>(answer.status), answer.body);
}

void refuse(WebKitURISchemeRequest* request, bridge::CallFault fault) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  respond(request, bridge::refuse_endpoint_call(header(headers, "X-Tessaly-Error-Callback"), fault));
}

void delete_budget(gpointer budget) { delete static_cast<bridge::CallBudget*>(budget); }

}  // namespace

// A keyed endpoint call whose body is being read without blocking the main thread: chunk
// by chunk, counted against its page's budget, stopped as soon as it is too large.
struct BridgeTransport::EndpointRead {
  EndpointRead(std::shared_ptr<const Endpoint> answering, WebKitURISchemeRequest* call,
               GInputStream* body_stream, bridge::CallBudget::Ticket share, std::size_t head)
      : endpoint(std::move(answering)),
        request(GObjectRef<WebKitURISchemeRequest>::retain(call)),
        stream(GObjectRef<GInputStream>::adopt(body_stream)),
        ticket(std::move(share)),
        head_bytes(head) {}

  void read_next() {
    g_input_stream_read_async(stream.get(), chunk.data(), chunk.size(), G_PRIORITY_DEFAULT,
                              nullptr, on_body_read, this);
  }

  std::shared_ptr<const Endpoint> endpoint;
  GObjectRef<WebKitURISchemeRequest> request;
  GObjectRef<GInputStream> stream;
  bridge::CallBudget::Ticket ticket;
  std::size_t head_bytes;  // the address's and callback headers' share of the call's size
  std::string body;
  std::array<char, 65536> chunk{};
};

void BridgeTransport::add_scripts(WebKitUserContentManager* content) const {
  add_script(content, bridge::engine_channel_script());
  const std::string world(bridge::key_world_name);
  add_script(content, bridge::key_holder_script(endpoint_->key), world.c_str());
  for (const DocumentStartScript& script : bridge::bridge_document_scripts()) {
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
  g_object_set_data_full(G_OBJECT(view), budget_data_key,
                         new bridge::CallBudget(bridge::page_call_limits), delete_budget);
  transport.serve_endpoint(webkit_web_view_get_context(view));
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  const std::string handler(bridge::channel_handler_name);
  // Only the key holder's world has the channel: the engine copies a message whole into
  // this process before the handler can look at it, so the key holder measures every message,
  // the page's included, before it posts it.
  const std::string world(bridge::key_world_name);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(),
                                                                         world.c_str());
  const std::string signal = "script-message-with-reply-received::" + handler;
  message_received_ = SignalConnection(content, signal.c_str(), G_CALLBACK(on_message), this);
}

void BridgeTransport::emit(WebKitWebView* /*view*/, std::string_view /*event*/,
                           const nlohmann::json& /*payload*/) const {
  // Only listeners registered through the bridge receive events, and registering one is a
  // call the permission set refuses: no page has a listener, so the event ends here.
}

void BridgeTransport::on_endpoint_request(WebKitURISchemeRequest* request, gpointer endpoint) {
  const auto& share = *static_cast<const std::shared_ptr<const Endpoint>*>(endpoint);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const auto key = header(headers, "X-Tessaly-Key");
  // The key first: without it nothing else is read, the body included.
  if (!key || !bridge::keys_match(*key, share->key)) {
    refuse(request, bridge::CallFault::missing_or_wrong_key);
    return;
  }
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  auto* budget = view != nullptr ? static_cast<bridge::CallBudget*>(
                                       g_object_get_data(G_OBJECT(view), budget_data_key))
                                 : nullptr;
  if (budget == nullptr) {
    // Not a view this transport serves: nothing to judge the call for.
    refuse(request, bridge::CallFault::missing_or_wrong_key);
    return;
  }
  // The address and the callback headers count against the call's size as its body does:
  // measured where the engine keeps them, and refused before anything is copied or read.
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const std::size_t head_bytes = bridge::endpoint_request_bytes({
      .method = {},
      .path = uri != nullptr ? uri : "",
      .key = std::nullopt,
      .callback = header(headers, "X-Tessaly-Callback"),
      .error_callback = header(headers, "X-Tessaly-Error-Callback"),
      .body = {},
  });
  if (head_bytes > bridge::max_call_bytes) {
    refuse(request, bridge::CallFault::too_large);
    return;
  }
  // Past what the page may leave waiting: refused at once, like an oversized call.
  auto ticket = budget->admit();
  if (!ticket) {
    refuse(request, bridge::CallFault::too_large);
    return;
  }
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (body == nullptr) {
    answer(*share, request, "");
    return;
  }
  (new EndpointRead(share, request, body, std::move(*ticket), head_bytes))->read_next();
}

void BridgeTransport::on_body_read(GObject* stream, GAsyncResult* result, gpointer data) {
  std::unique_ptr<EndpointRead> read(static_cast<EndpointRead*>(data));
  const gssize count = g_input_stream_read_finish(G_INPUT_STREAM(stream), result, nullptr);
  if (count < 0) {
    refuse(read->request.get(), bridge::CallFault::malformed);
    return;
  }
  if (count == 0) {
    answer(*read->endpoint, read->request.get(), read->body);
    return;
  }
  const auto size = static_cast<std::size_t>(count);
  // Past the size of any call, or past what the page may have held at once: refused
  // without reading the rest.
  if (read->head_bytes + read->body.size() + size > bridge::max_call_bytes ||
      !read->ticket.hold(size)) {
    refuse(read->request.get(), bridge::CallFault::too_large);
    return;
  }
  read->body.append(read->chunk.data(), size);
  read.release()->read_next();
}

void BridgeTransport::answer(const Endpoint& endpoint, WebKitURISchemeRequest* request,
                             std::string_view body) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::string_view address = uri != nullptr ? uri : "";
  std::string_view path;
  if (address.starts_with(endpoint_prefix)) path = address.substr(endpoint_prefix.size());
  // The query holds the call's mark for the guard in the page's process, not the command.
  path = path.substr(0, path.find_first_of("?#"));
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const bridge::EndpointRequest parts{
      .method = method != nullptr ? method : "",
      .path = path,
      .key = header(headers, "X-Tessaly-Key"),
      .callback = header(headers, "X-Tessaly-Callback"),
      .error_callback = header(headers, "X-Tessaly-Error-Callback"),
      .body = body,
  };
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const char* label =
      view != nullptr ? static_cast<const char*>(g_object_get_data(G_OBJECT(view), label_data_key))
                      : nullptr;
  if (label == nullptr) {
    refuse(request, bridge::CallFault::missing_or_wrong_key);
    return;
  }
  // The engine sets Origin itself and a page cannot; without it the caller is remote.
  respond(request, bridge::answer_endpoint_request(
                       parts, endpoint.key, endpoint.judge, label,
                       bridge::caller_origin(header(headers, "Origin"), local_content_origin)));
}

gboolean BridgeTransport::Channel::on_message(WebKitUserContentManager* /*content*/,
                                             JSCValue* message, WebKitScriptMessageReply* reply,
                                             gpointer self) {
  const auto& channel = *static_cast<const Channel*>(self);
  const Endpoint& transport = *channel.transport_->endpoint_;
  // The length the engine already knows, in UTF-16 units, each at least one byte of UTF-8:
  // an oversized message is refused before it is copied.
  bridge::ChannelAnswer answer{
      .ok = false, .text = std::string(bridge::fault_message(bridge::CallFault::malformed))};
  if (jsc_value_is_string(message)) {
    g_autoptr(JSCValue) length = jsc_value_object_get_property(message, "length");
    const double units = jsc_value_is_number(length) ? jsc_value_to_double(length) : 0;
    if (units > static_cast<double>(bridge::max_call_bytes)) {
      answer.text = bridge::fault_message(bridge::CallFault::too_large);
    } else {
      g_autofree char* text = jsc_value_to_string(message);
      answer = bridge::answer_channel_message(text != nullptr ? text : "", transport.key,
                                              transport.judge, channel.label_);
    }
  }
  if (!answer.ok) {
    webkit_script_message_reply_return_error_message(reply, answer.text.c_str());
    return TRUE;
  }
  g_autoptr(JSCValue) value =
      jsc_value_new_string(jsc_value_get_context(message), answer.text.c_str());
  webkit_script_message_reply_return_value(reply, value);
  return TRUE;
}

}  // namespace tessaly::host::gtk
