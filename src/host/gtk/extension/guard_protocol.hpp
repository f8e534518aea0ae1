#pragma once
// What the program and its navigation guard in the web content process say to each
// other. Kept in one place so both sides agree.

namespace tessaly::host::webkit {

// The guard's initialisation data: a GVariant of this type holding the navigation domain.
inline constexpr const char* guard_data_type = "(s)";

// Sent by the guard for a main-frame navigation it stopped whose address may belong to
// the desktop's default handler; the parameter is the address (a GVariant string). It is
// a request: the program decides again from the address alone.
inline constexpr const char* outside_navigation_message = "outside-navigation";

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
