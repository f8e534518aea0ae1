#pragma once
// What the program and its navigation guard in the web content process say to each
// other. Kept in one place so both sides agree.

#include <string_view>

namespace tessaly::host::webkit {

// The guard's initialisation data: a GVariant of this type holding the navigation domain
// and whether the service is reached over https only (url::https_only_service).
inline constexpr const char* guard_data_type = "(sb)";

// Sent by the guard for a main-frame navigation it stopped whose address may belong to
// the desktop's default handler; the parameter is the address (a GVariant string). It is
// a request: the program decides again from the address alone.
inline constexpr const char* outside_navigation_message = "outside-navigation";
// The same for a click on an outside link that the page's own script made (not the user's):
// the program hands it out as the page's doing alone, never on the strength of something
// the user did just before.
inline constexpr const char* scripted_outside_click_message = "outside-navigation-scripted";

// The bridge's call endpoint, and the script world of the bridge key's holder. The guard
// gives that world, and no other, a function by `call_mark_function` that returns a
// one-time mark (or null when too many are open); the holder puts it in each call's address
// as `?mark=...`, and the guard stops every request to the endpoint without an open mark.
inline constexpr std::string_view endpoint_scheme = "tessaly-bridge";
inline constexpr const char* key_holder_world = "tessaly-bridge";
inline constexpr const char* call_mark_function = "__tessalyCallMark";

}  // namespace tessaly::host::webkit

namespace tessaly::host::webkit {

// Sent by the guard just before a frame opens a script dialog, prints, or asks for a
// permission: the engine's own signals in the program do not say which frame it was.
// Parameters (GVariant "(ssb)"): what the frame does (one of the frame_note_* kinds),
// the frame's origin, and whether the frame has a user action of its own (transient
// activation) at that moment.
inline constexpr const char* frame_note_message = "frame-note";
inline constexpr const char* frame_note_type = "(ssb)";
inline constexpr const char* frame_note_dialog = "dialog";
inline constexpr const char* frame_note_print = "print";
inline constexpr const char* frame_note_permission = "permission";

}  // namespace tessaly::host::webkit

namespace tessaly::host::webkit {

// Form memory. The guard watches the text fields of the frames that share the page's
// origin; the program keeps the entries and decides what it stores and shows. The page
// never receives an entry the user did not choose.
//
// Sent when the user focuses or types into a field the guard may offer entries for, or
// when that field moved. Parameters (GVariant "(usssssdddd)"): the ask's number, the
// frame's origin, the field's name, type and autocomplete attribute (its form's when it
// has none), what the field holds, and the field's rectangle in the page's main frame
// (x, y, width, height in CSS pixels).
inline constexpr const char* form_ask_message = "form-ask";
inline constexpr const char* form_ask_type = "(usssssdddd)";
// Sent when the field of an ask lost the focus or shows suggestions of its own. "(u)": the
// ask's number.
inline constexpr const char* form_done_message = "form-done";
inline constexpr const char* form_done_type = "(u)";
// Sent when the user sends a form. "(sa(ssssb))": the frame's origin, and for each text
// field of the form its name, type, autocomplete attribute, value and whether it was a
// password field (then with no value).
inline constexpr const char* form_sent_message = "form-sent";
inline constexpr const char* form_sent_type = "(sa(ssssb))";
// From the program: the user chose `value` for the field of an ask. "(us)": the ask's
// number and the value. The guard fills it only while that field still has the focus.
inline constexpr const char* form_fill_message = "form-fill";
inline constexpr const char* form_fill_type = "(us)";

}  // namespace tessaly::host::webkit

namespace tessaly::host::webkit {

// Sent by the guard for an arrow key held with Ctrl, Alt or Super that the page left alone
// (the engine keeps arrow keys, so the view never gives them back). "(su)": the key ("Left",
// "Right", "Up" or "Down") and the modifiers held, as bits: 1 Ctrl, 2 Shift, 4 Alt, 8 Super.
inline constexpr const char* page_key_message = "page-key";
inline constexpr const char* page_key_type = "(su)";

}  // namespace tessaly::host::webkit
