#include "host/gtk/permission_requests.hpp"

#include <algorithm>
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

// Under which name an answer is kept; none for what is asked about each time (the
// screen, the clipboard).
std::optional<Permission> kept_as(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return Permission::notifications;
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return Permission::location;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    if (webkit_user_media_permission_is_for_display_device(media)) return std::nullopt;
    const bool audio = webkit_user_media_permission_is_for_audio_device(media);
    const bool video = webkit_user_media_permission_is_for_video_device(media);
    if (audio && video) return Permission::microphone_and_camera;
    return video ? Permission::camera : Permission::microphone;
  }
  return std::nullopt;
}

void answer(WebKitPermissionRequest* request, bool allow) {
  if (allow) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
}

// The address of the document shown in the view's main frame.
std::string_view page_of(WebKitWebView* view) {
  const char* page = webkit_web_view_get_uri(view);
  return page != nullptr ? page : "";
}

// The https origin of `address` on `domain`, else "".
std::string site_on_domain(std::string_view address, std::string_view domain) {
  if (!may_request_permissions(address, domain)) return {};
  const auto parsed = url::parse(address);
  return parsed ? parsed->origin().serialization() : std::string{};
}

std::string label_of(std::string_view page) {
  const auto parsed = url::parse(page);
  if (!parsed) return "This page";
  return parsed->hostname();
}

}  // namespace

PermissionQuestions::PermissionQuestions(WebKitWebView* view, GtkWindow* window,
                                         std::string domain, AskingOrigin asking_origin,
                                         PermissionAnswers* answers)
    : view_(view),
      window_(window),
      domain_(std::move(domain)),
      asking_origin_(std::move(asking_origin)),
      answers_(answers),
      requested_(view, "permission-request", G_CALLBACK(on_permission_request), this),
      loads_(view, "load-changed", G_CALLBACK(on_load_changed), this) {}

PermissionQuestions::~PermissionQuestions() {
  requested_.disconnect();
  loads_.disconnect();
  refuse_all();
}

gboolean PermissionQuestions::on_permission_request(WebKitWebView* view,
                                                    WebKitPermissionRequest* request,
                                                    gpointer self) {
  auto& questions = *static_cast<PermissionQuestions*>(self);
  if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) {
    // Pointer lock is not asked about: the page gets it like any page in a browser, and
    // Esc gives the pointer back.
    answer(request, may_request_permissions(page_of(view), questions.domain_));
    return TRUE;
  }
  const std::optional<std::string> asking_origin =
      questions.asking_origin_ ? questions.asking_origin_() : std::nullopt;
  const std::optional<std::string> what = what_is_asked(request);
  if (!what || !may_request_permissions(page_of(view), questions.domain_)) {
    webkit_permission_request_deny(request);
    return TRUE;
  }
  // A child frame the page let ask is named, not the page that embeds it; its answer is
  // kept only when it is one of the service's own sites.
  const std::string label =
      asking_origin ? origin_label(*asking_origin) : label_of(page_of(view));
  const std::string site =
      site_on_domain(asking_origin ? *asking_origin : page_of(view), questions.domain_);
  const std::optional<Permission> permission = site.empty() ? std::nullopt : kept_as(request);
  if (questions.answers_ != nullptr && permission) {
    if (const auto kept = questions.answers_->answer(site, *permission)) {
      answer(request, *kept);
      return TRUE;
    }
  }
  // The same question from another frame, or again, while it waits: one answer for all.
  auto same = std::ranges::find_if(questions.questions_, [&](const Question& question) {
    return question.label == label && question.what == *what && question.site == site;
  });
  if (same != questions.questions_.end()) {
    same->requests.push_back(GObjectRef<WebKitPermissionRequest>::retain(request));
    return TRUE;
  }
  Question question{site, label, *what, permission, {}};
  question.requests.push_back(GObjectRef<WebKitPermissionRequest>::retain(request));
  questions.questions_.push_back(std::move(question));
  if (questions.dialog_ == nullptr) questions.ask_next();
  return TRUE;
}

void PermissionQuestions::ask_next() {
  if (questions_.empty() || dialog_ != nullptr) return;
  const Question& question = questions_.front();
  GtkWidget* dialog = gtk_message_dialog_new(
      window_, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "Allow %s to %s?", question.label.c_str(),
      question.what.c_str());
  // The asking site in the title too: the window list and the window manager show it.
  const std::string title = "Permission Request from " + question.label;
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  // Screen readers read the question with the title.
  const std::string question_text = "Allow " + question.label + " to " + question.what + "?";
  gtk_accessible_update_property(GTK_ACCESSIBLE(dialog), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                 question_text.c_str(), -1);
  remember_ = nullptr;
  if (answers_ != nullptr && question.kept_as) {
    // Ticked, as the user expects an answer to stick; unticked, the site asks again next
    // time.
    remember_ = gtk_check_button_new_with_mnemonic("_Remember this decision");
    gtk_check_button_set_active(GTK_CHECK_BUTTON(remember_), TRUE);
    name_check_button(remember_, "_Remember this decision");
    gtk_box_append(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))),
                   remember_);
  }
  for (const auto& [label, response] :
       {std::pair{"_Deny", GTK_RESPONSE_REJECT}, std::pair{"_Allow", GTK_RESPONSE_ACCEPT}}) {
    name_button(gtk_dialog_add_button(GTK_DIALOG(dialog), label, response), label);
  }
  // Enter refuses: allowing needs a deliberate choice.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
  dialog_ = dialog;
  response_ = SignalConnection(dialog, "response", G_CALLBACK(on_response), this);
  dialog_destroyed_ = SignalConnection(dialog, "destroy", G_CALLBACK(on_dialog_destroyed), this);
  gtk_window_present(GTK_WINDOW(dialog));
}

void PermissionQuestions::on_response(GtkDialog* /*dialog*/, int response, gpointer self) {
  // Only a button is a deliberate answer; Esc or closing the question refuses this once.
  const bool chosen = response == GTK_RESPONSE_ACCEPT || response == GTK_RESPONSE_REJECT;
  static_cast<PermissionQuestions*>(self)->answer_first(response == GTK_RESPONSE_ACCEPT,
                                                        chosen);
}

void PermissionQuestions::answer_first(bool allow, bool chosen) {
  if (questions_.empty()) return;
  Question question = std::move(questions_.front());
  questions_.pop_front();
  const bool keep = chosen && remember_ != nullptr &&
                    gtk_check_button_get_active(GTK_CHECK_BUTTON(remember_)) &&
                    question.kept_as && !question.site.empty();
  close_dialog();
  if (keep) {
    if (auto kept = answers_->remember(question.site, *question.kept_as, allow); !kept) {
      g_warning("permission answer not kept: %s", kept.error().c_str());
    }
  }
  for (const auto& request : question.requests) answer(request.get(), allow);
  ask_next();
}

void PermissionQuestions::close_dialog() {
  if (dialog_ == nullptr) return;
  response_.disconnect();
  dialog_destroyed_.disconnect();
  GtkWidget* dialog = std::exchange(dialog_, nullptr);
  remember_ = nullptr;
  gtk_window_destroy(GTK_WINDOW(dialog));
}

void PermissionQuestions::on_dialog_destroyed(GtkWidget* /*dialog*/, gpointer self) {
  // Gone without an answer, with its window: everything waiting is refused.
  auto& questions = *static_cast<PermissionQuestions*>(self);
  questions.response_.disconnect();
  questions.dialog_destroyed_.disconnect();
  questions.dialog_ = nullptr;
  questions.remember_ = nullptr;
  questions.refuse_all();
}

void PermissionQuestions::on_load_changed(WebKitWebView* /*view*/, WebKitLoadEvent event,
                                          gpointer self) {
  // Another document: what the last one asked is refused, never carried over.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<PermissionQuestions*>(self)->refuse_all();
}

void PermissionQuestions::refuse_all() {
  close_dialog();
  auto waiting = std::exchange(questions_, {});
  for (const Question& question : waiting) {
    for (const auto& request : question.requests) webkit_permission_request_deny(request.get());
  }
}

}  // namespace tessaly::host::gtk
