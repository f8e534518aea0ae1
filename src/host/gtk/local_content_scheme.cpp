#include "host/gtk/local_content_scheme.hpp"

#include <libsoup/soup.h>

#include <string>
#include <utility>

#include "host/local_origin.hpp"
#include "manifest/app_manifest.hpp"
#include "manifest/local_content.hpp"

namespace tessaly::host::gtk {
namespace {

GQuark local_content_error_quark() {
  return g_quark_from_static_string("tessaly-local-content-error");
}

void delete_body(gpointer body) { delete static_cast<std::string*>(body); }

// The answer depends on the path alone, never on the method, the headers or a body: the
// engine sends no CORS preflight to a custom scheme, so what a page sends must not matter.
void on_local_content_request(WebKitURISchemeRequest* request, gpointer manifest) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto answer = manifest::answer_local_content_request(
      *static_cast<const manifest::AppManifest*>(manifest), path != nullptr ? path : "");
  if (!answer) {
    // Only a faulty build stores a page that does not decompress.
    g_autoptr(GError) error = g_error_new_literal(local_content_error_quark(), 0,
                                                  "the embedded page could not be read");
    webkit_uri_scheme_request_finish_error(request, error);
    return;
  }

  auto* body = new std::string(std::move(answer->body));
  g_autoptr(GBytes) bytes =
      g_bytes_new_with_free_func(body->data(), body->size(), delete_body, body);
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  g_autoptr(WebKitURISchemeResponse) response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));

  webkit_uri_scheme_response_set_status(response, SOUP_STATUS_OK, nullptr);
  webkit_uri_scheme_response_set_content_type(response, answer->mime_type.c_str());
  // The engine reports the headers to pages as given here, so the type goes in them too.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", answer->mime_type.c_str());
  // Every page reaches this origin cross-origin, the service's pages included. The content
  // is built into the program and public, and no credentials go with it, so any page
  // may read it.
  soup_message_headers_replace(headers, "Access-Control-Allow-Origin", "*");
  for (const auto& [name, value] : answer->headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes them
  webkit_uri_scheme_request_finish_with_response(request, response);
}

}  // namespace

void register_local_content_scheme(WebKitWebContext* context,
                                   const manifest::AppManifest& manifest) {
  const std::string scheme(local_content_scheme);
  // The manifest outlives the context's use of the scheme, so nothing is owned here.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_local_content_request,
                                         const_cast<manifest::AppManifest*>(&manifest), nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), scheme.c_str());
}

}  // namespace tessaly::host::gtk
