#include "host/gtk/file_drops.hpp"

#include <array>
#include <string>

#include <nlohmann/json.hpp>

namespace tessaly::host::gtk {
namespace {

// GTK hands every drag motion to all drop targets under the pointer, whichever took it
// first, and a target switched off on entering has already seen the entry. So the view's
// own targets stay off, and come on only while a drag without files is over the window
// (within the page, say): the page never sees a file drag.
void set_drop_handlers_blocked(GtkEventController* controller, bool blocked) {
  const bool async = GTK_IS_DROP_TARGET_ASYNC(controller);
  // The engine starts reading a drag's data, and so tells the page, from "accept".
  const std::array<const char*, 5> signals =
      async ? std::array{"accept", "drag-enter", "drag-motion", "drag-leave", "drop"}
            : std::array{"accept", "enter", "motion", "leave", "drop"};
  for (const char* name : signals) {
    const guint id = g_signal_lookup(name, G_OBJECT_TYPE(controller));
    if (id == 0) continue;
    if (blocked) {
      g_signal_handlers_block_matched(controller, G_SIGNAL_MATCH_ID, id, 0, nullptr, nullptr,
                                      nullptr);
    } else {
      g_signal_handlers_unblock_matched(controller, G_SIGNAL_MATCH_ID, id, 0, nullptr, nullptr,
                                        nullptr);
    }
  }
}

nlohmann::json dropped_paths(const GValue* value) {
  nlohmann::json paths = nlohmann::json::array();
  if (value == nullptr || !G_VALUE_HOLDS(value, GDK_TYPE_FILE_LIST)) return paths;
  auto* files = static_cast<GdkFileList*>(g_value_get_boxed(value));
  if (files == nullptr) return paths;
  // The list is ours, its files are not.
  g_autoptr(GSList) list = gdk_file_list_get_files(files);
  for (GSList* item = list; item != nullptr; item = item->next) {
    // Files without a local path (remote locations) have nothing to report.
    g_autofree char* path = g_file_get_path(G_FILE(item->data));
    if (path != nullptr) paths.push_back(std::string(path));
  }
  return paths;
}

}  // namespace

FileDrops::FileDrops(GtkWindow* window, WebKitWebView* view, BridgeTransport& transport)
    : transport_(&transport), view_(view) {
  GtkDropTarget* target = gtk_drop_target_new(GDK_TYPE_FILE_LIST, GDK_ACTION_COPY);
  target_ = GObjectRef<GtkEventController>::retain(GTK_EVENT_CONTROLLER(target));
  // The paths are known while the drag is still over the view, not only at the drop.
  gtk_drop_target_set_preload(target, TRUE);
  // Capture phase: the window sees file drags before the web view's own target can.
  gtk_event_controller_set_propagation_phase(target_.get(), GTK_PHASE_CAPTURE);
  hold_back_view_targets();
  connections_.emplace_back(target, "enter", G_CALLBACK(on_enter), this);
  connections_.emplace_back(target, "motion", G_CALLBACK(on_motion), this);
  connections_.emplace_back(target, "drop", G_CALLBACK(on_drop), this);
  connections_.emplace_back(target, "leave", G_CALLBACK(on_leave), this);
  gtk_widget_add_controller(GTK_WIDGET(window), target_.get());  // takes the new reference

  GtkEventController* motion = gtk_drop_controller_motion_new();
  motion_ = GObjectRef<GtkEventController>::retain(motion);
  gtk_event_controller_set_propagation_phase(motion, GTK_PHASE_CAPTURE);
  connections_.emplace_back(motion, "enter", G_CALLBACK(on_any_drag_enter), this);
  connections_.emplace_back(motion, "leave", G_CALLBACK(on_any_drag_leave), this);
  gtk_widget_add_controller(GTK_WIDGET(window), motion);
}

FileDrops::~FileDrops() {
  connections_.clear();
  give_back_view_targets();
}

void FileDrops::hold_back_view_targets() {
  if (!held_back_.empty()) return;
  g_autoptr(GListModel) controllers = gtk_widget_observe_controllers(GTK_WIDGET(view_));
  for (guint i = 0; i < g_list_model_get_n_items(controllers); ++i) {
    auto controller = GObjectRef<GtkEventController>::adopt(
        static_cast<GtkEventController*>(g_list_model_get_item(controllers, i)));
    if (GTK_IS_DROP_TARGET(controller.get()) || GTK_IS_DROP_TARGET_ASYNC(controller.get())) {
      const GtkPropagationPhase phase = gtk_event_controller_get_propagation_phase(controller.get());
      gtk_event_controller_set_propagation_phase(controller.get(), GTK_PHASE_NONE);
      // Crossings reach a controller whatever its phase: its handlers are held too.
      set_drop_handlers_blocked(controller.get(), true);
      held_back_.emplace_back(std::move(controller), phase);
    }
  }
}

void FileDrops::give_back_view_targets() {
  for (auto& [controller, phase] : held_back_) {
    set_drop_handlers_blocked(controller.get(), false);
    gtk_event_controller_set_propagation_phase(controller.get(), phase);
  }
  held_back_.clear();
}

void FileDrops::report(GtkDropTarget* target, const char* event, const GValue* value, double x,
                       double y) const {
  GtkWidget* window = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(target));
  double view_x = 0;
  double view_y = 0;
  // The window's coordinates, as the view's own.
  if (gtk_widget_translate_coordinates(window, GTK_WIDGET(view_), x, y, &view_x, &view_y)) {
    nlohmann::json payload = {{"position", {{"x", view_x}, {"y", view_y}}}};
    if (value != nullptr || g_strcmp0(event, "drop") == 0) payload["paths"] = dropped_paths(value);
    transport_->emit(view_, event, payload);
  }
}

GdkDragAction FileDrops::on_enter(GtkDropTarget* target, double x, double y, gpointer self) {
  static_cast<FileDrops*>(self)->report(target, "drag-enter", gtk_drop_target_get_value(target),
                                        x, y);
  return GDK_ACTION_COPY;
}

GdkDragAction FileDrops::on_motion(GtkDropTarget* target, double x, double y, gpointer self) {
  static_cast<FileDrops*>(self)->report(target, "drag-over", gtk_drop_target_get_value(target),
                                        x, y);
  return GDK_ACTION_COPY;
}

gboolean FileDrops::on_drop(GtkDropTarget* target, const GValue* value, double x, double y,
                            gpointer self) {
  static_cast<FileDrops*>(self)->report(target, "drop", value, x, y);
  return TRUE;  // taken: the engine never sees it
}

void FileDrops::on_leave(GtkDropTarget* /*target*/, gpointer self) {
  const auto& drops = *static_cast<FileDrops*>(self);
  drops.transport_->emit(drops.view_, "drag-leave", nlohmann::json::object());
}

// Any drag entering the window: the view takes part only when it carries no files.
void FileDrops::on_any_drag_enter(GtkDropControllerMotion* motion, double /*x*/, double /*y*/,
                                  gpointer self) {
  auto& drops = *static_cast<FileDrops*>(self);
  GdkDrop* drop = gtk_drop_controller_motion_get_drop(motion);
  bool files = false;
  if (drop != nullptr) {
    // A drop offers MIME types ("text/uri-list"); the types GTK can read from them count.
    g_autoptr(GdkContentFormats) formats = gdk_content_formats_union_deserialize_gtypes(
        gdk_content_formats_ref(gdk_drop_get_formats(drop)));
    files = gdk_content_formats_contain_gtype(formats, GDK_TYPE_FILE_LIST);
  }
  if (files) {
    drops.hold_back_view_targets();
  } else {
    drops.give_back_view_targets();
  }
}

void FileDrops::on_any_drag_leave(GtkDropControllerMotion* /*motion*/, gpointer self) {
  static_cast<FileDrops*>(self)->hold_back_view_targets();
}

}  // namespace tessaly::host::gtk
