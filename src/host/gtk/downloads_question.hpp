#pragma once
// A question about downloads, modal over the window, answered once: its buttons, or Esc
// and closing it, which give `GTK_RESPONSE_DELETE_EVENT` (the cautious answer).

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/glib/gobject_ref.hpp"

namespace tessaly::host::gtk {

class DownloadQuestion {
 public:
  struct Choice {
    const char* label;  // with its mnemonic
    const char* name;   // without, for screen readers
    int response;
  };

  // `answered` is called from the main loop once the dialog has done with the answer, so
  // it may let the question go, or the window.
  DownloadQuestion(GtkWindow* window, const std::string& title, const std::string& question,
                   const std::string& detail, const std::vector<Choice>& choices,
                   int default_response, std::function<void(int response)> answered);
  DownloadQuestion(const DownloadQuestion&) = delete;
  DownloadQuestion& operator=(const DownloadQuestion&) = delete;

  void present() { gtk_window_present(dialog_.get()); }

 private:
  // Destroys the dialog unless it went already (with its parent), and lets it go.
  struct WindowDestruction {
    void operator()(GtkWindow* window) const {
      gtk_window_destroy(window);
      g_object_unref(window);
    }
  };
  static void on_response(GtkDialog* dialog, int response, gpointer self);
  static gboolean on_answer_due(gpointer self);

  std::function<void(int)> answered_;
  int response_ = GTK_RESPONSE_NONE;
  LoopSource answer_due_;
  std::unique_ptr<GtkWindow, WindowDestruction> dialog_;
  SignalConnection responded_;
};

}  // namespace tessaly::host::gtk
