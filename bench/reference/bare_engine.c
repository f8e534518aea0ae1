// The engine alone: one GtkWindow holding one WebKitWebView that loads the address on its
// command line, with the engine set up as the program sets it up (the renderer choice and
// its hardware acceleration policy, the cache model, a persistent network session with
// cookies on disk, the engine's own sandbox, the view's settings, the user's language and
// the spell checker in it, loaded once the main loop is idle) and nothing else: no bridge
// scripts, no navigation guard, no local content scheme, no per-view features. The
// benchmarks run it beside the program, so the difference between the two is the shell's
// own cost.
//
// With TESSALY_BENCH_STARTUP set it reports the same start-up moments as the program
// ("tessaly-startup NAME NANOSECONDS" on standard error, CLOCK_MONOTONIC).

#include <fcntl.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <webkit/webkit.h>

static void note_moment(const char* name) {
  static int wanted = -1;
  if (wanted < 0) wanted = getenv("TESSALY_BENCH_STARTUP") != NULL;
  if (!wanted) return;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  fprintf(stderr, "tessaly-startup %s %lld\n", name,
          (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
  fflush(stderr);
}

// The program's renderer choice: GTK's GL renderer where a real render node can be opened,
// else cairo, and then the engine without hardware acceleration.
static gboolean has_usable_render_node(void) {
  GDir* dir = g_dir_open("/dev/dri", 0, NULL);
  if (dir == NULL) return FALSE;
  gboolean found = FALSE;
  const char* name;
  while (!found && (name = g_dir_read_name(dir)) != NULL) {
    if (!g_str_has_prefix(name, "renderD")) continue;
    g_autofree char* link = g_strdup_printf("/sys/class/drm/%s/device/driver", name);
    g_autofree char* driver = g_file_read_link(link, NULL);
    if (driver != NULL && g_str_has_suffix(driver, "/vgem")) continue;
    g_autofree char* path = g_build_filename("/dev/dri", name, NULL);
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) continue;
    close(fd);
    found = TRUE;
  }
  g_dir_close(dir);
  return found;
}

// The program's language rule: the locale's language and territory, or American English
// under the C locale. "xx_YY" for the spell checker, "xx-YY" for the pages.
static char* spelling_language(void) {
  const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  for (size_t i = 0; i < G_N_ELEMENTS(names); ++i) {
    const char* value = g_getenv(names[i]);
    if (value == NULL || *value == '\0') continue;
    if (strcmp(value, "C") == 0 || g_str_has_prefix(value, "C.") || strcmp(value, "POSIX") == 0) {
      break;
    }
    return g_strndup(value, strcspn(value, ".@"));
  }
  return g_strdup("en_US");
}

static gboolean set_up_spelling(gpointer context) {
  g_autofree char* dictionary = spelling_language();
  const char* spelling[] = {dictionary, NULL};
  webkit_web_context_set_spell_checking_languages(context, spelling);
  webkit_web_context_set_spell_checking_enabled(context, TRUE);
  return G_SOURCE_REMOVE;
}

// With TESSALY_BENCH_KEYS set, each key press reaching the window, as the program notes it
// ("tessaly-key press NANOSECONDS", CLOCK_REALTIME).
static gboolean note_key_press(GtkEventControllerKey* keys, guint keyval, guint keycode,
                               GdkModifierType state, gpointer data) {
  (void)keys, (void)keyval, (void)keycode, (void)state, (void)data;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  fprintf(stderr, "tessaly-key press %lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
  fflush(stderr);
  return FALSE;
}

static void on_close(GtkWindow* window, gpointer loop) {
  (void)window;
  g_main_loop_quit(loop);
}

int main(int argc, char** argv) {
  note_moment("main");
  if (argc != 2) {
    fprintf(stderr, "usage: %s URL\n", argv[0]);
    return 2;
  }
  g_set_prgname("bare-engine");
  if (g_getenv("GSK_RENDERER") == NULL && !has_usable_render_node()) {
    g_setenv("GSK_RENDERER", "cairo", FALSE);
  }
  note_moment("toolkit");
  gtk_init();
  note_moment("toolkit-ready");

  // A profile of its own under the XDG folders, kept on disk as the program keeps its own.
  g_autofree char* data = g_build_filename(g_get_user_data_dir(), "bare-engine", NULL);
  g_autofree char* cache = g_build_filename(g_get_user_cache_dir(), "bare-engine", NULL);
  g_mkdir_with_parents(data, 0700);
  g_mkdir_with_parents(cache, 0700);
  webkit_web_context_set_cache_model(webkit_web_context_get_default(),
                                     WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  g_autoptr(WebKitNetworkSession) session = webkit_network_session_new(data, cache);
  g_autofree char* cookies = g_build_filename(data, "cookies.sqlite", NULL);
  webkit_cookie_manager_set_persistent_storage(webkit_network_session_get_cookie_manager(session),
                                               cookies, WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

  g_autoptr(WebKitWebsitePolicies) policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, NULL);
  WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "network-session", session, "website-policies", policies, NULL));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_webrtc(settings, TRUE);
  if (g_strcmp0(g_getenv("GSK_RENDERER"), "cairo") == 0) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  WebKitWebContext* context = webkit_web_view_get_context(view);
  g_autofree char* language = spelling_language();
  g_strdelimit(language, "_", '-');
  const char* languages[] = {language, NULL};
  webkit_web_context_set_preferred_languages(context, languages);
  g_idle_add(set_up_spelling, context);

  g_autoptr(GMainLoop) loop = g_main_loop_new(NULL, FALSE);
  GtkWindow* window = GTK_WINDOW(gtk_window_new());
  gtk_window_set_title(window, "Engine alone");
  gtk_window_set_default_size(window, 1280, 820);
  gtk_window_set_child(window, GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(on_close), loop);
  if (getenv("TESSALY_BENCH_KEYS") != NULL) {
    GtkEventController* keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect(keys, "key-pressed", G_CALLBACK(note_key_press), NULL);
    gtk_widget_add_controller(GTK_WIDGET(window), keys);
  }
  gtk_window_present(window);
  note_moment("window-presented");
  webkit_web_view_load_uri(view, argv[1]);
  note_moment("load-requested");
  note_moment("loop");
  g_main_loop_run(loop);
  return 0;
}
