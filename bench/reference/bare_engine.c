// The engine alone: one GtkWindow holding one WebKitWebView that loads the address on its
// command line, with the engine set up as the program sets it up (the renderer choice and
// its hardware acceleration policy, the cache model, a persistent network session with
// cookies on disk, the engine's own sandbox) and nothing else: no bridge scripts, no
// navigation guard, no local content scheme, no per-view features. The start-up benchmark
// runs it beside the program, so the ratio between the two is the shell's own cost.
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

  WebKitWebView* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session, NULL));
  if (g_strcmp0(g_getenv("GSK_RENDERER"), "cairo") == 0) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }

  g_autoptr(GMainLoop) loop = g_main_loop_new(NULL, FALSE);
  GtkWindow* window = GTK_WINDOW(gtk_window_new());
  gtk_window_set_title(window, "Engine alone");
  gtk_window_set_default_size(window, 1280, 820);
  gtk_window_set_child(window, GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(on_close), loop);
  gtk_window_present(window);
  note_moment("window-presented");
  webkit_web_view_load_uri(view, argv[1]);
  note_moment("load-requested");
  note_moment("loop");
  g_main_loop_run(loop);
  return 0;
}
