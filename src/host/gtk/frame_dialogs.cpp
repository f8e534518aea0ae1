/*
 * Handles a page's script dialogs and print requests using the frame notes the content process
 * sends just before each engine signal. on_message stores the latest note of each kind.
 * on_script_dialog and on_print each take and clear their note when the engine's signal comes, and
 * take_permission_origin hands its note out once. A shown dialog's OpenDialog is attached to its
 * GTK window as data, so destroying that window closes the engine's dialog, whether the user
 * answered, this object went, or the parent window went. A committed load clears every note, any
 * print still waiting and the dialog series.
 */
#include "host/gtk/frame_dialogs.hpp"

#include <memory>
#include <utility>

#include "host/gtk/extension/guard_protocol.hpp"
#include "host/gtk/window_notices.hpp"

namespace tessaly::host::gtk {

// One dialog on screen, answered once: by the user, or as dismissed when it goes.
struct FrameDialogs::OpenDialog {
  // The destructor clears owner->open_, so the FrameDialogs must still exist when the window's
  // data is freed; ~FrameDialogs destroys any open window for that reason.
  FrameDialogs* owner;
  // Holds a reference of its own, so the engine's dialog stays valid after on_script_dialog
  // returns TRUE, until the destructor closes it.
  std::unique_ptr<WebKitScriptDialog, decltype(&webkit_script_dialog_unref)> dialog;
  GtkWidget* entry = nullptr;    // for a prompt
  GtkWidget* silence = nullptr;  // the offer to silence the page's further dialogs
  // Set by the first response, so a second response signal answers nothing again.
  bool answered = false;

  OpenDialog(FrameDialogs* of, WebKitScriptDialog* asked)
      : owner(of), dialog(webkit_script_dialog_ref(asked), webkit_script_dialog_unref) {}
  OpenDialog(const OpenDialog&) = delete;
  OpenDialog& operator=(const OpenDialog&) = delete;
  ~OpenDialog() {
    // Keeps ~FrameDialogs from destroying a window that is already going.
    owner->open_ = nullptr;
    // Closing without an answer: alert closes, confirm says no, prompt gives nothing.
    webkit_script_dialog_close(dialog.get());
  }
};

namespace {

// How long a print request waits for its frame's note, which is normally there at once.
constexpr guint print_note_wait_ms = 500;

// Runs when the window's data is freed, which happens when the window is destroyed.
void delete_open_dialog(gpointer open) { delete static_cast<FrameDialogs::OpenDialog*>(open); }

}  // namespace

FrameDialogs::FrameDialogs(GtkWindow* window, WebKitWebView* view, std::string domain)
    : window_(window),
      domain_(std::move(domain)),
      noted_(view, "user-message-received", G_CALLBACK(on_message), this),
      dialog_asked_(view, "script-dialog", G_CALLBACK(on_script_dialog), this),
      print_asked_(view, "print", G_CALLBACK(on_print), this),
      loads_(view, "load-changed", G_CALLBACK(on_load_changed), this) {}

FrameDialogs::~FrameDialogs() {
  // Removes the note timer first, so it cannot fire into a destroyed object.
  drop_waiting_print();
  // A dialog still up goes unanswered, with the view.
  if (open_ != nullptr) gtk_window_destroy(GTK_WINDOW(open_));
}

std::optional<std::string> FrameDialogs::take_permission_origin() {
  // The note is cleared even when taken, so a later question without a new note gets nullopt
  // rather than a stale origin.
  auto note = std::exchange(permission_note_, std::nullopt);
  if (!note) return std::nullopt;
  return std::move(note->origin);
}

gboolean FrameDialogs::on_message(WebKitWebView* /*view*/, WebKitUserMessage* message,
                                  gpointer self) {
  // FALSE leaves messages of other names to other handlers of the signal.
  if (g_strcmp0(webkit_user_message_get_name(message), webkit::frame_note_message) != 0) {
    return FALSE;
  }
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters == nullptr ||
      !g_variant_is_of_type(parameters, G_VARIANT_TYPE(webkit::frame_note_type))) {
    // A note with the right name but the wrong shape is claimed and dropped.
    return TRUE;
  }
  const char* kind = nullptr;
  const char* origin = nullptr;
  gboolean activated = FALSE;
  g_variant_get(parameters, "(&s&sb)", &kind, &origin, &activated);
  auto& dialogs = *static_cast<FrameDialogs*>(self);
  FrameNote note{origin, activated != FALSE};
  if (g_strcmp0(kind, webkit::frame_note_dialog) == 0) {
    dialogs.dialog_note_ = std::move(note);
  } else if (g_strcmp0(kind, webkit::frame_note_print) == 0) {
    dialogs.print_note_ = std::move(note);
    // A print that is already waiting is decided now, without waiting for its timer.
    if (dialogs.waiting_print_) dialogs.decide_waiting_print();
  } else if (g_strcmp0(kind, webkit::frame_note_permission) == 0) {
    dialogs.permission_note_ = std::move(note);
  }
  return TRUE;
}

gboolean FrameDialogs::on_script_dialog(WebKitWebView* /*view*/, WebKitScriptDialog* dialog,
                                        gpointer self) {
  auto& dialogs = *static_cast<FrameDialogs*>(self);
  // Leaving the page keeps the engine's own question.
  if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    // FALSE lets the engine show its own dialog.
    return FALSE;
  }
  // Taken even when the dialog is answered at once, so it cannot name a later dialog.
  const auto note = std::exchange(dialogs.dialog_note_, std::nullopt);
  // Every case returns TRUE, which tells the engine the dialog is handled here.
  switch (dialogs.series_.next()) {
    case DialogSeries::Step::answer_at_once:
      // Unanswered: confirm says no, prompt gives nothing.
      return TRUE;
    case DialogSeries::Step::show:
      dialogs.show(dialog, origin_label(note ? note->origin : ""), false);
      return TRUE;
    case DialogSeries::Step::show_with_silence:
      dialogs.show(dialog, origin_label(note ? note->origin : ""), true);
      return TRUE;
  }
  return TRUE;
}

void FrameDialogs::show(WebKitScriptDialog* dialog, const std::string& site, bool offer_silence) {
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  // No stock buttons: they are added below with mnemonics and accessible names.
  GtkWidget* shown = gtk_message_dialog_new(
      window_, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
      GTK_BUTTONS_NONE, "%s says", site.c_str());
  gtk_window_set_title(GTK_WINDOW(shown), site.c_str());
  // The page's text as text, never as markup.
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(shown), "%s",
                                           webkit_script_dialog_get_message(dialog));
  // Created before the widgets so that the entry and the check button can be stored in it; the
  // window owns it from the set_object_data call onwards.
  auto* open = new OpenDialog(this, dialog);
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(shown));
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    open->entry = gtk_entry_new();
    gtk_editable_set_text(GTK_EDITABLE(open->entry),
                          webkit_script_dialog_prompt_get_default_text(dialog));
    gtk_entry_set_activates_default(GTK_ENTRY(open->entry), TRUE);
    // Named by the page's question, which screen readers would otherwise not tie to it.
    const char* question = webkit_script_dialog_get_message(dialog);
    // An empty or missing question gives the label "Answer".
    gtk_accessible_update_property(GTK_ACCESSIBLE(open->entry), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   question != nullptr && *question != '\0' ? question : "Answer",
                                   -1);
    gtk_box_append(GTK_BOX(area), open->entry);
  }
  if (offer_silence) {
    constexpr const char* silence_label = "_Don't let this page show more dialogs";
    open->silence = gtk_check_button_new_with_mnemonic(silence_label);
    name_check_button(open->silence, silence_label);
    gtk_box_append(GTK_BOX(area), open->silence);
  }
  // An alert gets only OK.
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT) {
    name_button(gtk_dialog_add_button(GTK_DIALOG(shown), "_Cancel", GTK_RESPONSE_CANCEL),
                "_Cancel");
  }
  name_button(gtk_dialog_add_button(GTK_DIALOG(shown), "_OK", GTK_RESPONSE_OK), "_OK");
  // Together with the entry's activates-default, Enter in a prompt answers OK.
  gtk_dialog_set_default_response(GTK_DIALOG(shown), GTK_RESPONSE_OK);
  g_object_set_data_full(G_OBJECT(shown), "tessaly-script-dialog", open, delete_open_dialog);
  g_signal_connect(shown, "response", G_CALLBACK(on_response), open);
  open_ = shown;
  gtk_window_present(GTK_WINDOW(shown));
}

void FrameDialogs::on_response(GtkDialog* shown, int response, gpointer data) {
  auto& open = *static_cast<OpenDialog*>(data);
  if (open.answered) return;
  open.answered = true;
  const bool ok = response == GTK_RESPONSE_OK;
  switch (webkit_script_dialog_get_dialog_type(open.dialog.get())) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      // Only OK confirms; Cancel, Escape and closing the window all say no.
      webkit_script_dialog_confirm_set_confirmed(open.dialog.get(), ok ? TRUE : FALSE);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      // On any other response the prompt's text is left unset, so the page gets nothing.
      if (ok) {
        webkit_script_dialog_prompt_set_text(open.dialog.get(),
                                             gtk_editable_get_text(GTK_EDITABLE(open.entry)));
      }
      break;
    default:
      break;
  }
  // The silence box counts whatever the response, Cancel included.
  if (open.silence != nullptr && gtk_check_button_get_active(GTK_CHECK_BUTTON(open.silence))) {
    open.owner->series_.silence();
  }
  gtk_window_destroy(GTK_WINDOW(shown));  // its data closes the engine's dialog
}

gboolean FrameDialogs::on_print(WebKitWebView* /*view*/, WebKitPrintOperation* operation,
                                gpointer self) {
  auto& dialogs = *static_cast<FrameDialogs*>(self);
  // The note came first, so the engine's own print dialog is allowed or stopped at once.
  if (dialogs.print_note_) {
    const auto note = std::exchange(dialogs.print_note_, std::nullopt);
    // TRUE stops the engine's print dialog.
    return may_print(note, dialogs.domain_) ? FALSE : TRUE;
  }
  // The frame's note travels apart from the engine's request and can come after it: the
  // request waits for it a moment, then the dialog is shown here if the note allows it.
  dialogs.drop_waiting_print();
  // Retained so that the operation outlives this handler, which returns TRUE.
  dialogs.waiting_print_ = GObjectRef<WebKitPrintOperation>::retain(operation);
  dialogs.waiting_print_timer_ =
      LoopSource(g_timeout_add(print_note_wait_ms, on_print_note_overdue, self));
  return TRUE;
}

gboolean FrameDialogs::on_print_note_overdue(gpointer self) {
  auto& dialogs = *static_cast<FrameDialogs*>(self);
  dialogs.waiting_print_timer_.ended();
  dialogs.decide_waiting_print();
  return G_SOURCE_REMOVE;
}

void FrameDialogs::decide_waiting_print() {
  // Moved out before drop_waiting_print resets the field, so the operation survives long enough to
  // be decided.
  GObjectRef<WebKitPrintOperation> operation = std::move(waiting_print_);
  // When the note arrives first, this removes the still-pending timer.
  drop_waiting_print();
  const auto note = std::exchange(print_note_, std::nullopt);
  if (operation && may_print(note, domain_)) {
    (void)webkit_print_operation_run_dialog(operation.get(), window_);
  }
}

void FrameDialogs::drop_waiting_print() {
  waiting_print_timer_.reset();
  waiting_print_.reset();
}

void FrameDialogs::on_load_changed(WebKitWebView* /*view*/, WebKitLoadEvent event,
                                   gpointer self) {
  // Only a commit starts a new page; earlier load events keep the current page's notes and series.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto& dialogs = *static_cast<FrameDialogs*>(self);
  // Notes and a waiting print from the old page must not speak for the new one.
  dialogs.series_.new_page();
  dialogs.drop_waiting_print();
  dialogs.dialog_note_.reset();
  dialogs.print_note_.reset();
  dialogs.permission_note_.reset();
}

}  // namespace tessaly::host::gtk
