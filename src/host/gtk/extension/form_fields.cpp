#include "host/gtk/extension/form_fields.hpp"

#include <cstring>
#include <memory>
#include <string_view>

#include "host/glib/gobject_ref.hpp"
#include "host/gtk/extension/guard_protocol.hpp"
#include "embedded/guard_field_watcher.hpp"

namespace tessaly::host::webkit {
namespace {

// Runs in the guard's world of each document before the page's scripts. Only frames whose
// every ancestor shares their origin (the page's own documents, not what an outside frame
// holds) are watched. The program judges each field again; the test here only keeps
// passwords and card details from ever leaving this process.
constexpr std::string_view field_watcher = embedded::field_watcher_script;

// The largest field the guard reports; the program refuses longer ones anyway.
constexpr gsize longest_text = 1024;
constexpr guint most_fields = 100;

// Per page: the frame of the latest ask, where a chosen entry goes.
struct PageFields {
  guint32 last_ask = 0;
  GObjectRef<WebKitFrame> asking_frame;
  GObjectRef<WebKitScriptWorld> world;

  explicit PageFields(WebKitScriptWorld* in_world)
      : world(GObjectRef<WebKitScriptWorld>::retain(in_world)) {}
};

constexpr const char* page_fields_key = "tessaly-form-fields";

void delete_page_fields(gpointer fields) { delete static_cast<PageFields*>(fields); }

PageFields& fields_of(WebKitWebPage* page, WebKitScriptWorld* world) {
  auto* fields = static_cast<PageFields*>(g_object_get_data(G_OBJECT(page), page_fields_key));
  if (fields == nullptr) {
    fields = new PageFields(world);
    g_object_set_data_full(G_OBJECT(page), page_fields_key, fields, delete_page_fields);
  }
  return *fields;
}

// What one document's watcher needs; freed when the engine collects its functions.
struct FieldWatcher {
  GObjectRef<WebKitWebPage> page;
  GObjectRef<WebKitFrame> frame;
  GObjectRef<WebKitScriptWorld> world;

  FieldWatcher(WebKitWebPage* of_page, WebKitFrame* of_frame, WebKitScriptWorld* in_world)
      : page(GObjectRef<WebKitWebPage>::retain(of_page)),
        frame(GObjectRef<WebKitFrame>::retain(of_frame)),
        world(GObjectRef<WebKitScriptWorld>::retain(in_world)) {}
};

void delete_watcher(gpointer watcher) { delete static_cast<FieldWatcher*>(watcher); }

// The document's origin, read in the guard's world where the page has changed nothing.
char* origin_of(const FieldWatcher& watcher) {
  g_autoptr(JSCContext) context =
      webkit_frame_get_js_context_for_script_world(watcher.frame.get(), watcher.world.get());
  g_autoptr(JSCValue) origin = jsc_context_evaluate(context, "origin", -1);
  return jsc_value_is_string(origin) ? jsc_value_to_string(origin) : g_strdup("null");
}

void send(WebKitWebPage* page, const char* name, GVariant* parameters) {
  // A floating message: sending it takes it over.
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(name, parameters), nullptr,
                                       nullptr, nullptr);
}

struct FreeText {
  void operator()(char* text) const { g_free(text); }
};

bool short_enough(const char* text) {
  return text != nullptr && strnlen(text, longest_text + 1) <= longest_text;
}

guint on_ask(const char* name, const char* type, const char* autocomplete, const char* value,
             double x, double y, double width, double height, gpointer data) {
  const auto& watcher = *static_cast<const FieldWatcher*>(data);
  if (!short_enough(name) || !short_enough(type) || !short_enough(autocomplete) ||
      !short_enough(value)) {
    return 0;
  }
  PageFields& fields = fields_of(watcher.page.get(), watcher.world.get());
  if (fields.asking_frame.get() != watcher.frame.get()) {
    fields.asking_frame = GObjectRef<WebKitFrame>::retain(watcher.frame.get());
  }
  const guint32 ask = ++fields.last_ask;
  g_autofree char* origin = origin_of(watcher);
  send(watcher.page.get(), form_ask_message,
       g_variant_new(form_ask_type, ask, origin, name, type, autocomplete, value, x, y, width,
                     height));
  return ask;
}

void on_done(guint ask, gpointer data) {
  const auto& watcher = *static_cast<const FieldWatcher*>(data);
  send(watcher.page.get(), form_done_message, g_variant_new(form_done_type, ask));
}

void on_sent(JSCValue* list, gpointer data) {
  const auto& watcher = *static_cast<const FieldWatcher*>(data);
  if (!jsc_value_is_array(list)) return;
  GVariantBuilder fields;
  g_variant_builder_init(&fields, G_VARIANT_TYPE("a(ssssb)"));
  for (guint i = 0; i < most_fields; ++i) {
    g_autoptr(JSCValue) field = jsc_value_object_get_property_at_index(list, i);
    if (!jsc_value_is_array(field)) break;
    std::unique_ptr<char, FreeText> parts[4];
    bool whole = true;
    for (guint part = 0; part < 4; ++part) {
      g_autoptr(JSCValue) text = jsc_value_object_get_property_at_index(field, part);
      parts[part].reset(jsc_value_is_string(text) ? jsc_value_to_string(text) : nullptr);
      whole = whole && short_enough(parts[part].get());
    }
    g_autoptr(JSCValue) secret = jsc_value_object_get_property_at_index(field, 4);
    const gboolean was_password = jsc_value_to_boolean(secret);
    if (whole) {
      g_variant_builder_add(&fields, "(ssssb)", parts[0].get(), parts[1].get(), parts[2].get(),
                            was_password ? "" : parts[3].get(), was_password);
    }
  }
  g_autofree char* origin = origin_of(watcher);
  send(watcher.page.get(), form_sent_message, g_variant_new(form_sent_type, origin, &fields));
}

gboolean on_page_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer world) {
  if (g_strcmp0(webkit_user_message_get_name(message), form_fill_message) != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(form_fill_type))) {
    return TRUE;
  }
  guint32 ask = 0;
  const char* value = nullptr;
  g_variant_get(parameters, "(u&s)", &ask, &value);
  PageFields& fields = fields_of(page, WEBKIT_SCRIPT_WORLD(world));
  // Only for the latest ask; the document checks that its field still has the focus.
  if (ask != fields.last_ask || !fields.asking_frame) return TRUE;
  g_autoptr(JSCContext) context = webkit_frame_get_js_context_for_script_world(
      fields.asking_frame.get(), fields.world.get());
  g_autoptr(JSCValue) fill = jsc_context_get_value(context, "formMemoryFill");
  if (jsc_value_is_function(fill)) {
    g_autoptr(JSCValue) result =
        jsc_value_function_call(fill, G_TYPE_UINT, ask, G_TYPE_STRING, value, G_TYPE_NONE);
  }
  return TRUE;
}

void on_page_created(WebKitWebProcessExtension* /*extension*/, WebKitWebPage* page,
                     gpointer world) {
  // The world lives as long as the process, as the guard does.
  g_signal_connect_data(page, "user-message-received", G_CALLBACK(on_page_message), world,
                        nullptr, G_CONNECT_DEFAULT);
}

void on_window_object_cleared(WebKitScriptWorld* /*page_world*/, WebKitWebPage* page,
                              WebKitFrame* frame, gpointer own_world) {
  auto* world = WEBKIT_SCRIPT_WORLD(own_world);
  g_autoptr(JSCContext) context = webkit_frame_get_js_context_for_script_world(frame, world);
  g_autoptr(JSCValue) install = jsc_context_evaluate(
      context, field_watcher.data(), static_cast<gssize>(field_watcher.size()));
  if (!jsc_value_is_function(install)) return;
  // Each function holds a watcher of its own, freed when the engine collects it.
  g_autoptr(JSCValue) ask = jsc_value_new_function(
      context, "ask", G_CALLBACK(on_ask), new FieldWatcher(page, frame, world),
      delete_watcher, G_TYPE_UINT, 8,
      G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_DOUBLE, G_TYPE_DOUBLE,
      G_TYPE_DOUBLE, G_TYPE_DOUBLE);
  g_autoptr(JSCValue) done = jsc_value_new_function(
      context, "done", G_CALLBACK(on_done), new FieldWatcher(page, frame, world),
      delete_watcher, G_TYPE_NONE, 1,
      G_TYPE_UINT);
  g_autoptr(JSCValue) sent = jsc_value_new_function(
      context, "sent", G_CALLBACK(on_sent), new FieldWatcher(page, frame, world),
      delete_watcher, G_TYPE_NONE, 1,
      JSC_TYPE_VALUE);
  g_autoptr(JSCValue) result = jsc_value_function_call(install, JSC_TYPE_VALUE, ask, JSC_TYPE_VALUE,
                                                       done, JSC_TYPE_VALUE, sent, G_TYPE_NONE);
}

}  // namespace

void watch_form_fields(WebKitWebProcessExtension* extension, WebKitScriptWorld* world) {
  // Both connections live as long as the process, as the world does.
  g_signal_connect_data(extension, "page-created", G_CALLBACK(on_page_created), world, nullptr,
                        G_CONNECT_DEFAULT);
  g_signal_connect_data(webkit_script_world_get_default(), "window-object-cleared",
                        G_CALLBACK(on_window_object_cleared), world, nullptr, G_CONNECT_DEFAULT);
}

}  // namespace tessaly::host::webkit
