#pragma once
// A page's requests for notifications, microphone, camera, screen, location and the
// clipboard: the service's own pages ask the user, every other page is refused. One
// question at a time per view: the same question again while it is open, from any frame,
// gets its answer; other questions wait their turn. The user's answers about
// notifications, location, microphone and camera are kept per site when the user leaves
// "Remember this decision" ticked, and given again without asking.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/glib/gobject_ref.hpp"
#include "host/permission_answers.hpp"

namespace tessaly::host::gtk {

// The origin of the frame that asked for the permission now being requested, when known.
using AskingOrigin = std::function<std::optional<std::string>()>;

// Answers `view`'s permission requests: a question to the user, in a dialog over `window`
// that names the asking frame's site (from `asking_origin`, else the page's), for pages on
// `domain` (see may_request_permissions); a refusal for every other page and for requests
// no person needs to be asked about. `answers`, the program's, outlives every view; none:
// nothing is remembered.
class PermissionQuestions {
 public:
  PermissionQuestions(WebKitWebView* view, GtkWindow* window, std::string domain,
                      AskingOrigin asking_origin = {}, PermissionAnswers* answers = nullptr);
  ~PermissionQuestions();
  PermissionQuestions(const PermissionQuestions&) = delete;
  PermissionQuestions& operator=(const PermissionQuestions&) = delete;

 private:
  // One question and every request waiting for its answer.
  struct Question {
    std::string site;   // the asking https origin, when its answer may be kept
    std::string label;  // the site as the question names it
    std::string what;
    std::optional<Permission> kept_as;
    std::vector<GObjectRef<WebKitPermissionRequest>> requests;
  };

  static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                                        gpointer self);
  static void on_response(GtkDialog* dialog, int response, gpointer self);
  static void on_dialog_destroyed(GtkWidget* dialog, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);

  void ask_next();
  void answer_first(bool allow, bool chosen);
  void close_dialog();
  void refuse_all();

  WebKitWebView* view_;  // outlives this (BrowserView)
  GtkWindow* window_;    // the view's window: it outlives this
  std::string domain_;
  AskingOrigin asking_origin_;
  PermissionAnswers* answers_;
  std::deque<Question> questions_;  // the first is shown
  GtkWidget* dialog_ = nullptr;
  GtkWidget* remember_ = nullptr;  // in the dialog, when its answer may be kept
  SignalConnection requested_;
  SignalConnection loads_;
  SignalConnection response_;
  SignalConnection dialog_destroyed_;
};

}  // namespace tessaly::host::gtk
