#pragma once
// One web view of the Windows host and everything that belongs to it: the engine's view,
// the navigation handler, the drop target that keeps files away from the engine. It gets
// the engine's events typed (EngineEvents) and decides them with the portable rules; the
// COM adapter under it decides nothing.

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/bridge/call_budget.hpp"
#include "host/bridge/call_judge.hpp"
#include "host/crash_recovery_policy.hpp"
#include "host/download_gate.hpp"
#include "host/download_origin.hpp"
#include "host/navigation.hpp"
#include "host/win32/engine.hpp"
#include "host/win32/hand_outs.hpp"

namespace tessaly::manifest {
struct AppManifest;
}  // namespace tessaly::manifest

namespace tessaly::host::win32 {

// The host's local origins, answered by the host itself and never by the network (names
// under .localhost never leave the machine): the embedded content and the bridge's calls.
inline constexpr std::string_view local_content_host = "tessaly-content.localhost";
inline constexpr std::string_view bridge_endpoint_host = "tessaly-bridge.localhost";
// The local content's origin as the engine names it in the Origin header of its requests.
inline constexpr std::string_view local_content_origin = "http://tessaly-content.localhost";

// What every view answers the bridge's calls with: the bridge key and the judgement by the
// permission set. Both outlive the views.
struct BridgeAnswers {
  std::string_view key;
  const bridge::CallJudge* judge;
  // The listener of the host's events; an empty one where none may listen.
  const std::function<void(std::string_view event, std::string_view payload)>* listener;
};

// The service the view shows: its pages may start a few downloads by themselves.
struct ServiceSite {
  std::string domain;
  bool https_only = true;
};

// Posted to the holder window: the page asked to close its window, so the holder goes (after
// the engine's event has returned).
inline constexpr UINT close_view_message = WM_APP + 1;
// Posted to the holder window: the page keeps stopping, the user is asked whether to try again
// (after the engine's event has returned).
inline constexpr UINT ask_retry_message = WM_APP + 2;
// Posted to the holder window: the engine itself went, the view is made anew (after the
// engine's event has returned).
inline constexpr UINT recreate_view_message = WM_APP + 3;
// Posted to the holder window: the page started more downloads by itself than it may without
// the user's consent, who is asked (after the engine's event has returned).
inline constexpr UINT ask_downloads_message = WM_APP + 4;

// The page's holder of the bridge key, run in every document before the page's own scripts.
[[nodiscard]] std::string key_holder_script(std::string_view key);

class BrowserView final : public EngineEvents {
 public:
  BrowserView(HWND holder, std::string label, NavigationHandler navigation_handler,
              HandOuts& hand_outs, const manifest::AppManifest& manifest, BridgeAnswers bridge,
              ServiceSite service);
  ~BrowserView() override;

  // The engine's view, once it was created.
  void attach(std::unique_ptr<EngineView> engine_view) { engine_view_ = std::move(engine_view); }
  // What the engine's view was created with, for making it anew.
  void remember_creation(EngineOptions options, WebViewSetup setup) {
    options_ = std::move(options);
    setup_ = std::move(setup);
  }
  [[nodiscard]] const EngineOptions& creation_options() const noexcept { return options_; }
  [[nodiscard]] const WebViewSetup& creation_setup() const noexcept { return setup_; }
  // The engine's view is closed before a new one is made in the holder.
  void detach() { engine_view_.reset(); }
  // The holder's client area changed.
  void fit_to_holder();

  NavigationDecision navigation_starting(const NavigationStarting& event) override;
  NavigationDecision frame_navigation_starting(const NavigationStarting& event) override;
  void content_loading() override;
  void download_starting(std::unique_ptr<DownloadStart> download) override;
  void new_window_requested(std::string_view uri) override;
  void window_close_requested() override;
  void web_message(const WebMessage& message) override;
  ResourceAnswer resource_requested(const ResourceRequest& request) override;
  void process_failed(int kind) override;
  // Asks the user whether to load the page again, after it stopped more often than it may be
  // reloaded by itself.
  void ask_retry();
  // Asks the user whether the page may download several files; the downloads held meanwhile
  // go ahead or are cancelled with the answer.
  void ask_about_downloads();
  // The engine's view was made anew after the engine itself failed.
  void view_recreated();
  IDropTarget* drop_target() override;

 private:
  // The page again: reloaded, or the whole view made anew when the engine itself went.
  void load_again();
  // Reports an event of the host (a drag of files, for one) to the bridge's listeners.
  void emit(std::string_view event, const nlohmann::json& payload) const;
  // Notes a navigation the page's downloads may come from.
  void note_for_downloads(const NavigationStarting& event, std::string asker);
  ResourceAnswer answer_bridge_call(const ResourceRequest& request, std::string_view path);

  HWND holder_;
  std::string label_;  // the window's, which the permission set's grants name
  BridgeAnswers bridge_;
  ServiceSite service_;
  bridge::CallBudget budget_{bridge::page_call_limits};
  CrashRecoveryPolicy recovery_;
  bool asking_ = false;  // the question is on screen
  DownloadGate download_gate_;
  DownloadAskers download_askers_;
  std::string page_address_;        // the main frame's document
  std::string next_page_address_;   // where the main frame's last navigation went
  // The page's downloads waiting for the user's answer about several files.
  std::vector<std::unique_ptr<DownloadStart>> held_downloads_;
  bool engine_gone_ = false;  // the engine itself failed: the view is to be made anew
  EngineOptions options_;
  WebViewSetup setup_;
  // False once the view is gone: the question's own message loop may see the window close.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  NavigationHandler navigation_handler_;
  HandOuts* hand_outs_;                     // the host's; outlives every view
  const manifest::AppManifest* manifest_;  // outlives the host
  IDropTarget* drop_target_;               // one reference of ours
  std::unique_ptr<EngineView> engine_view_;
};

}  // namespace tessaly::host::win32
