#pragma once
// The word under the pointer, selected when the user right-clicks into editable text. The
// engine offers to learn or ignore a misspelled word only while it is selected, and on this
// platform a right click only moves the caret: without this the two entries of its menu
// stay greyed out.

#include <webkit/webkit-web-process-extension.h>

namespace tessaly::host::webkit {

// Watches trusted contextmenu events in every frame from `world`, which must live as long
// as the process. When the page has not taken the event for itself and the click left a
// caret (no selection) inside a word of a text field or editable element, that word is
// selected before the engine builds its menu.
void select_words_for_spelling(WebKitScriptWorld* world);

}  // namespace tessaly::host::webkit
