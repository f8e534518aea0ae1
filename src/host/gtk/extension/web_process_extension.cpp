// The navigation guard, loaded into every web content process of a guarded web view.
// The engine offers the program's own process no way to stop a main-frame request
// before it is sent without stopping child frames' too; this process can, in
// WebKitWebPage::send-request, which runs for every request and again for each
// redirect. The guard stops the main frame's document requests that the navigation
// policy keeps out of the window, and asks the program to hand the outside ones on.
// Clicks on outside links, and outside navigations the page's script starts, it answers
// earlier, in the page (see link_clicks.hpp and script_navigations.hpp).

#include <webkit/webkit-web-process-extension.h>

#include <optional>
#include <string>
#include <string_view>

#include "host/glib/gobject_ref.hpp"
#include "host/gtk/extension/endpoint_calls.hpp"
#include "host/gtk/extension/form_fields.hpp"
#include "host/gtk/extension/frame_notes.hpp"
#include "host/gtk/extension/call_marks.hpp"
#include "host/gtk/extension/guard_protocol.hpp"
#include "host/gtk/extension/link_clicks.hpp"
#include "host/gtk/extension/page_keys.hpp"
#include "host/gtk/extension/request_guard.hpp"
#include "host/gtk/extension/script_navigations.hpp"
#include "host/gtk/extension/spelling_words.hpp"
#include "main/navigation_policy.hpp"

namespace tessaly::host::webkit {
namespace {

struct Guard {
  // None when the program's data was unusable (see decide_request).
  std::optional<NavigationPolicy> policy;
  WebKitWebProcessExtension* extension = nullptr;  // not owned; the guard lives on it
  // The guard's own script world: the page cannot replace window.stop() in it.
  GObjectRef<WebKitScriptWorld> world;
};

void delete_guard(gpointer guard) { delete static_cast<Guard*>(guard); }

// Cancels the main frame's pending load and keeps the document it shows. Returning TRUE
// from send-request alone would cancel the request but commit an empty document.
void stop_main_frame_load(WebKitWebPage* page, WebKitScriptWorld* world) {
  // Deprecated for site isolation, where the main frame may live in another process;
  // the engine runs without it, so the main frame is always here (NULL is handled).
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (frame == nullptr) return;
  g_autoptr(JSCContext) context = webkit_frame_get_js_context_for_script_world(frame, world);
  g_autoptr(JSCValue) result = jsc_context_evaluate(context, "window.stop()", -1);
}

void ask_to_hand_out(const Guard& guard, const char* address,
                     const char* name = outside_navigation_message) {
  // A floating message: sending it takes it over.
  WebKitUserMessage* message = webkit_user_message_new(name, g_variant_new_string(address));
  webkit_web_process_extension_send_message_to_context(guard.extension, message, nullptr,
                                                       nullptr, nullptr);
}

void ask_to_hand_out_navigation(const char* address, gpointer guard) {
  ask_to_hand_out(*static_cast<const Guard*>(guard), address);
}

void ask_to_hand_out_link(const char* address, bool scripted, gpointer guard) {
  ask_to_hand_out(*static_cast<const Guard*>(guard), address,
                  scripted ? scripted_outside_click_message : outside_navigation_message);
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request,
                         WebKitURIResponse* redirected_response, gpointer user_data) {
  const auto& guard = *static_cast<const Guard*>(user_data);
  const char* address = webkit_uri_request_get_uri(request);
  if (address == nullptr) return FALSE;
  // Stopped here, the request and its body never reach the program.
  if (is_endpoint_request(address)) return endpoint_call_marked(page, address) ? FALSE : TRUE;
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  const char* destination =
      headers != nullptr ? soup_message_headers_get_one(headers, "Sec-Fetch-Dest") : nullptr;
  const char* redirected_from =
      redirected_response != nullptr ? webkit_uri_response_get_uri(redirected_response) : nullptr;
  const char* main_frame = webkit_web_page_get_uri(page);

  const OutgoingRequest outgoing{
      .address = address,
      .fetch_destination = destination != nullptr ? std::optional<std::string_view>(destination)
                                                  : std::nullopt,
      .redirected_from = redirected_from != nullptr
                             ? std::optional<std::string_view>(redirected_from)
                             : std::nullopt,
      .main_frame_address = main_frame != nullptr ? main_frame : "",
  };
  const NavigationPolicy* policy = guard.policy ? &*guard.policy : nullptr;
  switch (decide_request(outgoing, policy)) {
    case RequestAction::send:
      // Any frame's, any kind: plain http on the domain of an https-only service goes out
      // over https, so that nobody on the network answers for the service.
      if (const auto secure = secure_request_address(address, policy)) {
        webkit_uri_request_set_uri(request, secure->c_str());
      }
      return FALSE;
    case RequestAction::cancel:
      stop_main_frame_load(page, guard.world.get());
      return TRUE;
    case RequestAction::cancel_and_hand_out:
      // Asked first: once the load has failed, the program may close a process that was
      // started for this navigation alone before a later message arrives.
      ask_to_hand_out(guard, address);
      stop_main_frame_load(page, guard.world.get());
      return TRUE;
  }
  return TRUE;
}

void on_page_created(WebKitWebProcessExtension* /*extension*/, WebKitWebPage* page,
                     gpointer guard) {
  // The guard outlives every page: it lives as long as the extension, that is the process.
  g_signal_connect_data(page, "send-request", G_CALLBACK(on_send_request), guard, nullptr,
                        G_CONNECT_DEFAULT);
}

}  // namespace
}  // namespace tessaly::host::webkit

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize_with_user_data(
    WebKitWebProcessExtension* extension, const GVariant* user_data) {
  using namespace tessaly::host::webkit;
  auto* guard = new Guard;
  guard->extension = extension;
  guard->world = tessaly::host::GObjectRef<WebKitScriptWorld>::adopt(webkit_script_world_new());
  // GLib's accessors take the variant as non-const; none of them changes it.
  auto* data = const_cast<GVariant*>(user_data);
  if (data != nullptr && g_variant_is_of_type(data, G_VARIANT_TYPE(guard_data_type))) {
    const char* domain = nullptr;
    gboolean https_only = TRUE;
    g_variant_get(data, "(&sb)", &domain, &https_only);
    // The guard only judges; whatever goes out is handed on by the program.
    guard->policy.emplace(domain, nullptr, https_only != FALSE);
  }
  g_object_set_data_full(G_OBJECT(extension), "navigation-guard", guard, delete_guard);
  g_signal_connect_data(extension, "page-created", G_CALLBACK(on_page_created), guard, nullptr,
                        G_CONNECT_DEFAULT);
  watch_link_clicks(guard->world.get(), guard->policy ? &*guard->policy : nullptr,
                    ask_to_hand_out_link, guard);
  watch_script_navigations(guard->world.get(), guard->policy ? &*guard->policy : nullptr,
                           ask_to_hand_out_navigation, guard);
  watch_page_keys(guard->world.get());
  select_words_for_spelling(guard->world.get());
  take_frame_notes(extension, guard->world.get());
  watch_form_fields(extension, guard->world.get());
  mark_endpoint_calls(extension);
}
