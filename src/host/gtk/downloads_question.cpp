#include "host/gtk/downloads_question.hpp"

#include <utility>

namespace tessaly::host::gtk {

DownloadQuestion::DownloadQuestion(GtkWindow* window, const std::string& title,
                                   const std::string& question, const std::string& detail,
                                   const std::vector<Choice>& choices, int default_response,
                                   std::function<void(int response)> answered)
    : answered_(std::move(answered)),
      // The toolkit holds a new window; the holder adds a reference of its own.
      dialog_(GTK_WINDOW(g_object_ref(gtk_message_dialog_new(
          window, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
          GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", question.c_str())))) {
  GtkWindow* dialog = dialog_.get();
  gtk_window_set_title(dialog, title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
  // Screen readers read the question with the title.
  const std::string description = question + " " + detail;
  gtk_accessible_update_property(GTK_ACCESSIBLE(dialog), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                 description.c_str(), -1);
  for (const Choice& choice : choices) {
    GtkWidget* button = gtk_dialog_add_button(GTK_DIALOG(dialog), choice.label, choice.response);
    gtk_accessible_update_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   choice.name, -1);
    // GTK 4.8 would add the label's own words ("Close Close").
    if (GtkWidget* label = gtk_button_get_child(GTK_BUTTON(button)); label != nullptr) {
      gtk_accessible_update_property(GTK_ACCESSIBLE(label), GTK_ACCESSIBLE_PROPERTY_LABEL, "", -1);
    }
  }
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), default_response);
  responded_ = SignalConnection(dialog, "response", G_CALLBACK(on_response), this);
  gtk_window_present(dialog);
}

void DownloadQuestion::on_response(GtkDialog* /*dialog*/, int response, gpointer self) {
  auto& question = *static_cast<DownloadQuestion*>(self);
  question.responded_.disconnect();  // answered once
  question.response_ = response;
  question.answer_due_ = LoopSource(g_idle_add(on_answer_due, self));
}

gboolean DownloadQuestion::on_answer_due(gpointer self) {
  auto& question = *static_cast<DownloadQuestion*>(self);
  question.answer_due_.ended();
  // The answer may end the question, and this with it: nothing of it is used after.
  auto answered = std::move(question.answered_);
  answered(question.response_);
  return G_SOURCE_REMOVE;
}

}  // namespace tessaly::host::gtk
