#include "host/gtk/extension/form_fields.hpp"

#include <cstring>
#include <memory>

#include "host/glib/gobject_ref.hpp"
#include "host/gtk/extension/guard_protocol.hpp"

namespace tessaly::host::webkit {
namespace {

// Runs in the guard's world of each document before the page's scripts. Only frames whose
// every ancestor shares their origin (the page's own documents, not what an outside frame
// holds) are watched. The program judges each field again; the test here only keeps
// passwords and card details from ever leaving this process.
constexpr const char* field_watcher = R"JS(((ask, done, sent) => {
  const plainTypes = ['text', 'search', 'email', 'tel', 'url'];
  const privatePurpose = /(^|\s)(off|one-time-code|current-password|new-password|cc-\S*)(\s|$)/i;
  // Where this document sits in the page's main frame, or null when a frame on the way is
  // from another origin (its frameElement is not ours to see).
  const offsetInPage = () => {
    let x = 0, y = 0;
    for (let view = window; view !== view.parent; view = view.parent) {
      const holder = view.frameElement;
      if (!holder) return null;
      const box = holder.getBoundingClientRect();
      x += box.left + holder.clientLeft;
      y += box.top + holder.clientTop;
    }
    return [x, y];
  };
  const autocompleteOf = (field) => {
    const own = field.getAttribute('autocomplete');
    if (own !== null) return own;
    return field.form ? (field.form.getAttribute('autocomplete') || '') : '';
  };
  const nameOf = (field) => field.name || field.id;
  // Fields that were password fields at any time in this document: a page may show a
  // password by turning its field into a text field, and the value is a secret all the same.
  const wasPassword = new WeakSet();
  const notePassword = (node) => {
    if (node instanceof HTMLInputElement && node.type === 'password') wasPassword.add(node);
  };
  const noteChanges = (records) => {
    for (const record of records) {
      if (record.type === 'attributes') {
        if ((record.oldValue || '').toLowerCase() === 'password') wasPassword.add(record.target);
        notePassword(record.target);
        continue;
      }
      for (const node of record.addedNodes) {
        notePassword(node);
        if (node.querySelectorAll) node.querySelectorAll('input').forEach(notePassword);
      }
    }
  };
  const typeChanges = new MutationObserver(noteChanges);
  typeChanges.observe(document, {subtree: true, childList: true, attributes: true,
                                 attributeFilter: ['type'], attributeOldValue: true});
  // Changes not yet delivered: the page may switch a type and send in one go.
  const catchUp = () => noteChanges(typeChanges.takeRecords());
  const isSecret = (field) => field instanceof HTMLInputElement &&
      (field.type === 'password' || wasPassword.has(field));
  const isTextField = (field) => field instanceof HTMLInputElement &&
      plainTypes.includes(field.type) && !field.disabled && !field.readOnly &&
      nameOf(field) !== '' && !privatePurpose.test(autocompleteOf(field)) &&
      !wasPassword.has(field);
  // The page's own suggestions come first: a datalist, or a list it says it shows.
  const suggestsItself = (field) =>
      field.list !== null || field.getAttribute('aria-expanded') === 'true';

  let current = null;  // {field, ask}: the field the program was last asked about
  let filling = false;
  const finish = () => {
    if (current && current.ask) done(current.ask);
    if (current) current.ask = 0;
  };
  // Whether the field can be seen where it is: not (nearly) transparent, and its centre
  // not clipped away nor covered, in its document and in each frame holding it.
  const isShown = (field) => {
    let box = field.getBoundingClientRect();
    if (box.width < 4 || box.height < 4) return false;
    let x = box.left + box.width / 2, y = box.top + box.height / 2;
    for (let view = window, node = field; ; ) {
      let opacity = 1;
      for (let element = node; element; element = element.parentElement) {
        const style = view.getComputedStyle(element);
        opacity *= Number(style.opacity);
        if (element === node && style.visibility !== 'visible') return false;
      }
      if (opacity < 0.5) return false;
      const hit = view.document.elementFromPoint(x, y);
      if (hit !== node && !(node === field && field.contains(hit))) return false;
      if (view === view.parent) return true;
      node = view.frameElement;
      if (!node) return false;
      box = node.getBoundingClientRect();
      x += box.left + node.clientLeft;
      y += box.top + node.clientTop;
      view = view.parent;
    }
  };
  // The user's latest pointer press and Tab key: a field gets suggestions only when the
  // user put the focus there, never when the page moved it.
  let lastPress = {time: -Infinity, target: null};
  let lastTab = -Infinity;
  addEventListener('pointerdown', (event) => {
    if (event.isTrusted) lastPress = {time: performance.now(), target: event.target};
  }, true);
  const focusedByUser = (field) => {
    const now = performance.now();
    if (now - lastTab < 500) return true;
    const target = lastPress.target;
    return now - lastPress.time < 500 && target instanceof Node &&
        (field.contains(target) || [...(field.labels || [])].some((label) => label.contains(target)));
  };
  const offer = (field, byUser) => {
    const offset = offsetInPage();
    if (!offset || !isTextField(field) || suggestsItself(field) ||
        !(byUser || (current && current.field === field)) || !isShown(field)) {
      finish();
      current = null;
      return;
    }
    if (current && current.field !== field) finish();
    const box = field.getBoundingClientRect();
    current = {field, ask: ask(nameOf(field), field.type, autocompleteOf(field), field.value,
                               offset[0] + box.left, offset[1] + box.top, box.width, box.height)};
  };
  addEventListener('focusin', (event) => offer(event.target, focusedByUser(event.target)), true);
  // When the user last clicked or pressed Enter: a form is remembered only when sent by
  // the user, right after one of them, and once for each.
  let userActed = -Infinity;
  // A click in the field that has the focus already (after sending its form, or after Esc)
  // brings the suggestions back.
  addEventListener('click', (event) => {
    if (!event.isTrusted) return;
    userActed = performance.now();
    if (event.target === document.activeElement) offer(event.target, true);
  }, true);
  addEventListener('keydown', (event) => {
    if (!event.isTrusted) return;
    if (event.key === 'Enter') userActed = performance.now();
    if (event.key === 'Tab') lastTab = performance.now();
  }, true);
  // What the user types asks again, at most once a frame; what the page types does not.
  // Typing is the user's own act in the field, also in one the page focused itself.
  let typed = false;
  addEventListener('input', (event) => {
    if (filling || !event.isTrusted || typed) return;
    const field = event.target;
    // Text areas and editable content (a message's body) never get suggestions, and
    // focusing them already put the last field's away: typing there costs nothing here.
    if (!(field instanceof HTMLInputElement)) return;
    typed = true;
    requestAnimationFrame(() => {
      typed = false;
      if (document.activeElement === field) offer(field, true);
    });
  }, true);
  addEventListener('focusout', (event) => {
    if (current && event.target === current.field) {
      finish();
      current = null;
    }
  }, true);
  // The field moved away from under the suggestions: they go until the user types again.
  const moved = (event) => {
    if (current && event.target !== current.field) finish();
  };
  addEventListener('scroll', moved, true);
  addEventListener('resize', moved, true);
  addEventListener('submit', (event) => {
    const form = event.target;
    if (!(form instanceof HTMLFormElement) || !offsetInPage()) return;
    if (!event.isTrusted || performance.now() - userActed > 1000) return;
    userActed = -Infinity;
    catchUp();
    const fields = [];
    for (const field of form.elements) {
      // A password field is named, never its value: the program keeps nothing that looks
      // like a one-time code beside one.
      if (isSecret(field)) {
        fields.push([nameOf(field), 'password', '', '', true]);
      } else if (isTextField(field) && field.value !== '') {
        fields.push([nameOf(field), field.type, autocompleteOf(field), field.value, false]);
      }
    }
    if (fields.some((field) => !field[4])) sent(fields);
  }, true);
  // The entry the user chose for the field of `ask`, put in as typing would: the page sees
  // its input and change events.
  Object.defineProperty(globalThis, 'formMemoryFill', {value: (ask, value) => {
    if (!current || current.ask !== ask || document.activeElement !== current.field) return;
    const field = current.field;
    filling = true;
    try {
      field.select();
      if (!document.execCommand('insertText', false, value) || field.value !== value) {
        field.value = value;
        field.dispatchEvent(new InputEvent('input', {bubbles: true, data: value,
                                                     inputType: 'insertReplacementText'}));
      }
      field.dispatchEvent(new Event('change', {bubbles: true}));
    } finally {
      filling = false;
    }
  }});
})
)JS";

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
  g_autoptr(JSCValue) install = jsc_context_evaluate(context, field_watcher, -1);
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
