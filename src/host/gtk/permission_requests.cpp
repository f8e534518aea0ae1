#include "host/gtk/permission_requests.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "host/frame_requests.hpp"
#include "host/gtk/window_notices.hpp"
#include "host/permission_origin.hpp"
#include "url/url.hpp"

namespace tessaly::host::gtk {
namespace {

// What the page wants, as the question puts it; nothing for a request that is refused
// without asking.
std::optional<std::string> what_is_asked(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return "show notifications";
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return "know your location";
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return "see what you copied";
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    if (webkit_user_media_permission_is_for_display_device(media)) return "share your screen";
    const bool audio = webkit_user_media_permission_is_for_audio_device(media);
    const bool video = webkit_user_media_permission_is_for_video_device(media);
    if (audio && video) return "use your microphone and camera";
    if (video) return "use your camera";
    return "use your microphone";
  }
  // Device names (labels show once the microphone or camera is allowed), protected media
  // keys, other sites' storage, media plug-ins: not asked, refused.
  return std::nullopt;
}

// One open question, owned by its dialog. Answered once: by the user, or with a refusal
// when the view starts showing another document or goes away.
struct Question {
  GObjectRef<WebKitPermissionRequest> request;
  GObjectRef<WebKitWebView> view;
  GtkWidget* dialog;
  SignalConnection view_loads;
  bool answered = false;

  Question(WebKitPermissionRequest* asked, WebKitWebView* asking, GtkWidget* shown)
      : request(GObjectRef<WebKitPermissionRequest>::retain(asked)),
        view(GObjectRef<WebKitWebView>::retain(asking)),
        dialog(shown) {}
  Question(const Question&) = delete;
  Question& operator=(const Question&) = delete;
  ~Question() {
    // A dialog that goes without an answer, with its window, refuses.
    if (!answered) webkit_permission_request_deny(request.get());
  }

  void answer(bool allow) {
    if (answered) return;
    answered = true;
    if (allow) {
      webkit_permission_request_allow(request.get());
    } else {
      webkit_permission_request_deny(request.get());
    }
    gtk_window_destroy(GTK_WINDOW(dialog));  // its destroy notify deletes this question
  }
};

void delete_question(gpointer question) { delete static_cast<Question*>(question); }

void on_response(GtkDialog* /*dialog*/, int response, gpointer data) {
  static_cast<Question*>(data)->answer(response == GTK_RESPONSE_ACCEPT);
}

void on_view_load_changed(WebKitWebView* /*view*/, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<Question*>(data)->answer(false);
}

// The address of the document shown in the view's main frame.
std::string_view page_of(WebKitWebView* view) {
  const char* page = webkit_web_view_get_uri(view);
  return page != nullptr ? page : "";
}

std::string site_of(std::string_view page) {
  const auto parsed = url::parse(page);
  if (!parsed) return "This page";
  return parsed->hostname();
}

void ask(WebKitWebView* view, GtkWindow* window, WebKitPermissionRequest* request,
         const std::string& what, const std::optional<std::string>& asking_origin) {
  // A child frame the page let ask is named, not the page that embeds it.
  const std::string site = asking_origin ? origin_label(*asking_origin) : site_of(page_of(view));
  GtkWidget* dialog = gtk_message_dialog_new(
      window, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "Allow %s to %s?", site.c_str(), what.c_str());
  // The asking site in the title too: the window list and the window manager show it.
  const std::string title = "Permission Request from " + site;
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  // Screen readers read the question with the title.
  const std::string question_text = "Allow " + site + " to " + what + "?";
  gtk_accessible_update_property(GTK_ACCESSIBLE(dialog), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                 question_text.c_str(), -1);
  for (const auto& [label, response] :
       {std::pair{"_Deny", GTK_RESPONSE_REJECT}, std::pair{"_Allow", GTK_RESPONSE_ACCEPT}}) {
    name_button(gtk_dialog_add_button(GTK_DIALOG(dialog), label, response), label);
  }
  // Enter refuses: allowing needs a deliberate choice.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);

  auto* question = new Question(request, view, dialog);
  g_object_set_data_full(G_OBJECT(dialog), "tessaly-question", question, delete_question);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), question);
  question->view_loads =
      SignalConnection(view, "load-changed", G_CALLBACK(on_view_load_changed), question);
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace

PermissionQuestions::PermissionQuestions(WebKitWebView* view, GtkWindow* window,
                                         std::string domain, AskingOrigin asking_origin)
    : window_(window),
      domain_(std::move(domain)),
      asking_origin_(std::move(asking_origin)),
      requested_(view, "permission-request", G_CALLBACK(on_permission_request), this) {}

gboolean PermissionQuestions::on_permission_request(WebKitWebView* view,
                                                    WebKitPermissionRequest* request,
                                                    gpointer self) {
  const auto& questions = *static_cast<const PermissionQuestions*>(self);
  if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) {
    // Pointer lock is not asked about: the page gets it like any page in a browser, and
    // Esc gives the pointer back.
    if (may_request_permissions(page_of(view), questions.domain_)) {
      webkit_permission_request_allow(request);
    } else {
      webkit_permission_request_deny(request);
    }
    return TRUE;
  }
  const std::optional<std::string> asking_origin =
      questions.asking_origin_ ? questions.asking_origin_() : std::nullopt;
  const std::optional<std::string> what = what_is_asked(request);
  if (!what || !may_request_permissions(page_of(view), questions.domain_)) {
    webkit_permission_request_deny(request);
    return TRUE;
  }
  ask(view, questions.window_, request, *what, asking_origin);
  return TRUE;
}

}  // namespace tessaly::host::gtk
