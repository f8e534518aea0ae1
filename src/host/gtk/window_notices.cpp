#include "host/gtk/window_notices.hpp"

#include <cstddef>
#include <string>
#include <utility>

namespace tessaly::host::gtk {
namespace {

constexpr const char* layer_key = "tessaly-notice-layer";
constexpr guint notice_seconds = 10;

// What the layer shows, kept with the overlay and freed with it. The widgets it changes
// are held by reference, so that a late timeout or click finds them even while the
// window is being taken down.
struct NoticeLayer {
  GtkWidget* notice = nullptr;
  GtkWidget* notice_label = nullptr;
  GtkWidget* notice_button = nullptr;
  std::move_only_function<void()> notice_action;
  guint notice_timeout = 0;

  GtkWidget* cover = nullptr;
  GtkWidget* cover_title = nullptr;
  GtkWidget* cover_text = nullptr;
  GtkWidget* cover_button = nullptr;
  std::move_only_function<void()> cover_action;

  NoticeLayer() = default;
  NoticeLayer(const NoticeLayer&) = delete;
  NoticeLayer& operator=(const NoticeLayer&) = delete;
  ~NoticeLayer() {
    if (notice_timeout != 0) g_source_remove(notice_timeout);
    for (GtkWidget* widget : {notice, notice_label, notice_button, cover, cover_title, cover_text,
                              cover_button}) {
      g_object_unref(widget);
    }
  }
};

void delete_layer(gpointer layer) { delete static_cast<NoticeLayer*>(layer); }

NoticeLayer* layer_of(WebKitWebView* view) {
  GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(view));
  if (parent == nullptr || !GTK_IS_OVERLAY(parent)) return nullptr;
  return static_cast<NoticeLayer*>(g_object_get_data(G_OBJECT(parent), layer_key));
}

GtkWidget* held(GtkWidget* widget) {
  g_object_ref_sink(widget);
  return widget;
}

void hide_notice(NoticeLayer& layer) {
  if (layer.notice_timeout != 0) {
    g_source_remove(layer.notice_timeout);
    layer.notice_timeout = 0;
  }
  gtk_widget_set_visible(layer.notice, FALSE);
  layer.notice_action = nullptr;
}

gboolean on_notice_timeout(gpointer data) {
  auto& layer = *static_cast<NoticeLayer*>(data);
  layer.notice_timeout = 0;
  hide_notice(layer);
  return G_SOURCE_REMOVE;
}

void on_notice_action(GtkButton* /*button*/, gpointer data) {
  auto& layer = *static_cast<NoticeLayer*>(data);
  auto action = std::move(layer.notice_action);
  hide_notice(layer);
  if (action) action();
}

void on_notice_close(GtkButton* /*button*/, gpointer data) {
  hide_notice(*static_cast<NoticeLayer*>(data));
}

void on_cover_action(GtkButton* /*button*/, gpointer data) {
  auto& layer = *static_cast<NoticeLayer*>(data);
  auto action = std::move(layer.cover_action);
  gtk_widget_set_visible(layer.cover, FALSE);
  if (action) action();
}

GtkWidget* make_label(const char* css_class) {
  GtkWidget* label = gtk_label_new(nullptr);
  gtk_label_set_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  if (css_class != nullptr) gtk_widget_add_css_class(label, css_class);
  return label;
}

// A box that screen readers announce when it appears, named by what it says.
GtkWidget* make_alert(GtkOrientation orientation) {
  return GTK_WIDGET(g_object_new(GTK_TYPE_BOX, "orientation", orientation, "spacing", 12,
                                 "accessible-role", GTK_ACCESSIBLE_ROLE_ALERT, nullptr));
}

void set_accessible_name(GtkWidget* widget, const std::string& name) {
  gtk_accessible_update_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 name.c_str(), -1);
}


void build_notice(NoticeLayer& layer) {
  GtkWidget* box = make_alert(GTK_ORIENTATION_HORIZONTAL);
  gtk_widget_add_css_class(box, "app-notification");
  gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(box, GTK_ALIGN_END);
  gtk_widget_set_margin_bottom(box, 24);
  gtk_widget_set_margin_start(box, 24);
  gtk_widget_set_margin_end(box, 24);

  // One line; a long file name gives up its middle.
  layer.notice_label = held(gtk_label_new(nullptr));
  gtk_label_set_ellipsize(GTK_LABEL(layer.notice_label), PANGO_ELLIPSIZE_MIDDLE);
  gtk_label_set_max_width_chars(GTK_LABEL(layer.notice_label), 70);
  gtk_label_set_xalign(GTK_LABEL(layer.notice_label), 0);
  gtk_box_append(GTK_BOX(box), layer.notice_label);

  layer.notice_button = held(gtk_button_new());
  gtk_button_set_use_underline(GTK_BUTTON(layer.notice_button), TRUE);
  gtk_widget_set_valign(layer.notice_button, GTK_ALIGN_CENTER);
  g_signal_connect(layer.notice_button, "clicked", G_CALLBACK(on_notice_action), &layer);
  gtk_box_append(GTK_BOX(box), layer.notice_button);

  GtkWidget* close = gtk_button_new_from_icon_name("window-close-symbolic");
  gtk_widget_add_css_class(close, "flat");
  gtk_widget_set_valign(close, GTK_ALIGN_CENTER);
  gtk_widget_set_tooltip_text(close, "Close");
  set_accessible_name(close, "Close");
  g_signal_connect(close, "clicked", G_CALLBACK(on_notice_close), &layer);
  gtk_box_append(GTK_BOX(box), close);

  gtk_widget_set_visible(box, FALSE);
  layer.notice = held(box);
}

void build_cover(NoticeLayer& layer) {
  // Opaque, over the whole view: the page's last picture must not stay on screen.
  GtkWidget* cover = make_alert(GTK_ORIENTATION_VERTICAL);
  gtk_widget_add_css_class(cover, "background");
  gtk_widget_set_halign(cover, GTK_ALIGN_FILL);
  gtk_widget_set_valign(cover, GTK_ALIGN_FILL);

  GtkWidget* centre = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_widget_set_halign(centre, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(centre, GTK_ALIGN_CENTER);
  gtk_widget_set_vexpand(centre, TRUE);
  gtk_widget_set_margin_start(centre, 24);
  gtk_widget_set_margin_end(centre, 24);
  layer.cover_title = held(make_label("title-2"));
  layer.cover_text = held(make_label("dim-label"));
  layer.cover_button = held(gtk_button_new());
  gtk_button_set_use_underline(GTK_BUTTON(layer.cover_button), TRUE);
  gtk_widget_set_halign(layer.cover_button, GTK_ALIGN_CENTER);
  gtk_widget_add_css_class(layer.cover_button, "suggested-action");
  gtk_widget_set_margin_top(layer.cover_button, 12);
  g_signal_connect(layer.cover_button, "clicked", G_CALLBACK(on_cover_action), &layer);
  gtk_box_append(GTK_BOX(centre), layer.cover_title);
  gtk_box_append(GTK_BOX(centre), layer.cover_text);
  gtk_box_append(GTK_BOX(centre), layer.cover_button);
  gtk_box_append(GTK_BOX(cover), centre);

  gtk_widget_set_visible(cover, FALSE);
  layer.cover = held(cover);
}

}  // namespace

void name_button(GtkWidget* button, const std::string& label) {
  std::string words;
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (label[i] == '_' && i + 1 < label.size()) ++i;  // "__" stands for "_"
    words += label[i];
  }
  set_accessible_name(button, words);
  // The label inside would add its words once more.
  GtkWidget* text = gtk_button_get_child(GTK_BUTTON(button));
  if (GTK_IS_LABEL(text)) set_accessible_name(text, "");
}

GtkWidget* wrap_in_notice_layer(WebKitWebView* view) {
  GtkWidget* overlay = gtk_overlay_new();
  // A holder only: without a name of its own, assistive tools would be given its type's.
  gtk_accessible_update_property(GTK_ACCESSIBLE(overlay), GTK_ACCESSIBLE_PROPERTY_LABEL, "", -1);
  gtk_overlay_set_child(GTK_OVERLAY(overlay), GTK_WIDGET(view));
  auto* layer = new NoticeLayer;
  build_cover(*layer);
  build_notice(*layer);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), layer->cover);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), layer->notice);
  g_object_set_data_full(G_OBJECT(overlay), layer_key, layer, delete_layer);
  return overlay;
}

void show_notice(WebKitWebView* view, Notice notice) {
  NoticeLayer* layer = layer_of(view);
  if (layer == nullptr) return;
  hide_notice(*layer);
  gtk_label_set_text(GTK_LABEL(layer->notice_label), notice.text.c_str());
  set_accessible_name(layer->notice, notice.text);
  gtk_button_set_label(GTK_BUTTON(layer->notice_button), notice.action_label.c_str());
  name_button(layer->notice_button, notice.action_label);
  gtk_widget_set_visible(layer->notice_button, !notice.action_label.empty());
  layer->notice_action = std::move(notice.action);
  if (!notice.stays) {
    layer->notice_timeout = g_timeout_add_seconds(notice_seconds, on_notice_timeout, layer);
  }
  gtk_widget_set_visible(layer->notice, TRUE);
}

void cover_view(WebKitWebView* view, const std::string& title, const std::string& text,
                const std::string& action_label, std::move_only_function<void()> action) {
  NoticeLayer* layer = layer_of(view);
  if (layer == nullptr) return;
  gtk_label_set_text(GTK_LABEL(layer->cover_title), title.c_str());
  gtk_label_set_text(GTK_LABEL(layer->cover_text), text.c_str());
  set_accessible_name(layer->cover, title);
  gtk_accessible_update_property(GTK_ACCESSIBLE(layer->cover), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                 text.c_str(), -1);
  gtk_button_set_label(GTK_BUTTON(layer->cover_button), action_label.c_str());
  name_button(layer->cover_button, action_label);
  layer->cover_action = std::move(action);
  gtk_widget_set_visible(layer->cover, TRUE);
  gtk_widget_grab_focus(layer->cover_button);
}

void uncover_view(WebKitWebView* view) {
  NoticeLayer* layer = layer_of(view);
  if (layer == nullptr) return;
  layer->cover_action = nullptr;
  gtk_widget_set_visible(layer->cover, FALSE);
}

}  // namespace tessaly::host::gtk
