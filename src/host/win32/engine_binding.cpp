// The browser engine through its loader library and its COM interfaces (declared from the
// engine's binary interface facts): a thin adapter that creates the web view in a fixed
// order and turns the engine's events into EngineEvents calls. Every decision is the
// view owner's.

#include <windows.h>
#include <shlwapi.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/win32/text.hpp"
#include "host/win32/com.hpp"
#include "host/win32/engine.hpp"
#include "embedded/engine_interfaces.hpp"
#include "host/win32/engine_loader.hpp"

namespace tessaly::host::win32 {
namespace {

using namespace engine;  // the engine's interface names, as the facts spell them

// Builds the message every engine failure carries: the failed step's name and the described
// HRESULT, so that a failed "Navigate" reads "the web view engine failed: Navigate returned "
// followed by describe_result's text.
HostError engine_error(std::string_view step, HRESULT result) {
  return HostError{"the web view engine failed: " + std::string(step) + " returned " +
                   describe_result(result)};
}

// Turns an HRESULT into the expected form the creation steps chain on: any FAILED code becomes an
// error naming `step`, and every success code, S_FALSE included, passes as success.
std::expected<void, HostError> check(HRESULT result, std::string_view step) {
  if (FAILED(result)) return std::unexpected(engine_error(step, result));
  return {};
}

// An asynchronous step of the engine: its completion arrives as a message on this thread.
struct Pending {
  // Set by the completion handler once the engine has called it, which ends the pump in wait_for.
  bool done = false;
  // Starts as E_PENDING and is overwritten by the handler with the engine's result, which wait_for
  // then checks.
  HRESULT result = E_PENDING;
};

// Pumps the thread's messages until `pending` is done, so that windows keep being served
// while the engine works. A quit message ends the wait: the step failed.
std::expected<void, HostError> wait_for(const Pending& pending, std::string_view step) {
  // The loop has to pump rather than block: the engine delivers its completion as a message, so
  // waiting without dispatching would never see `done` turn true.
  MSG message{};
  while (!pending.done) {
    // GetMessageW returns 0 for WM_QUIT, -1 on failure and nonzero otherwise, which is why its
    // BOOL is compared with both values rather than tested for truth.
    const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
    // GetMessageW took the quit message off the queue, so it is posted again with the same exit
    // code (its wParam) before this wait gives up.
    if (got == 0) {
      // Left for the loop that runs the program, which ends on it.
      ::PostQuitMessage(static_cast<int>(message.wParam));
      return std::unexpected(HostError{"a quit message came while waiting for the engine's " +
                                       std::string(step)});
    }
    // A failed GetMessageW leaves the message unfilled, so it is not dispatched; the system's text
    // for the last error goes into the error instead.
    if (got == -1) {
      return std::unexpected(HostError{"the message queue failed while waiting for the "
                                       "engine's " + std::string(step) + ": " +
                                       common::system_error_text(::GetLastError())});
    }
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  // Reached only once the handler has run, so this judges the engine's own result for the step and
  // not the call that started it.
  return check(pending.result, step);
}

// The options the environment is created with, read by the engine's loader.
class EnvironmentOptions final : public ComObject<ICoreWebView2EnvironmentOptions> {
 public:
  // Copies three of the host's options; single sign-on has no host option and stays at its FALSE
  // default unless the loader puts a value.
  explicit EnvironmentOptions(const EngineOptions& options)
      : arguments_(options.additional_browser_arguments),
        language_(options.language),
        version_(options.target_compatible_browser_version) {}

  // Each getter hands the loader a fresh CoTaskMemAlloc copy through give, which the loader then
  // owns and frees.
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return give(arguments_, value);
  }
  // Setters go through take, so a null value from the loader stores an empty string rather than
  // failing.
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
    return take(arguments_, value);
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return give(language_, value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override { return take(language_, value); }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return give(version_, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
    return take(version_, value);
  }
  // Unlike the string getters, this one has nothing to allocate: it rejects only a null out
  // pointer and writes the stored BOOL.
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* value) override {
    if (value == nullptr) return E_POINTER;
    *value = single_sign_on_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL value) override {
    single_sign_on_ = value;
    return S_OK;
  }

 private:
  // Fails with E_POINTER on a null out parameter and with E_OUTOFMEMORY when the copy could not be
  // allocated, leaving `*value` null in that case.
  static HRESULT give(const std::wstring& text, LPWSTR* value) {
    if (value == nullptr) return E_POINTER;
    *value = engine_string(text);
    return *value != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  // Always S_OK: a null `value` is taken as the empty string.
  static HRESULT take(std::wstring& text, LPCWSTR value) {
    text = value != nullptr ? value : L"";
    return S_OK;
  }

  std::wstring arguments_;
  std::wstring language_;
  std::wstring version_;
  BOOL single_sign_on_ = FALSE;
};

// The owner's events while the view lives: handlers the engine still holds after the view
// closed find nobody.
struct EventsLink {
  // Nulled by LoaderView's destructor; every handler reads it before calling, so events the engine
  // raises after that reach no owner.
  EngineEvents* events;
};

class LoaderView final : public EngineView {
 public:
  // The link is shared with every handler the view installs, so it lives as long as the last
  // handler the engine holds, even past the view.
  explicit LoaderView(EngineEvents& events) : link_(std::make_shared<EventsLink>(&events)) {}
  ~LoaderView() override {
    // Cut before Close so that events raised while the controller closes already find nobody.
    link_->events = nullptr;
    // The controller may be empty when creation failed before it existed; then nothing is closed.
    if (controller_) controller_->Close();
  }

  // Each call is a no-op until the matching engine object exists, so a view whose creation stopped
  // halfway can still be told these things.
  void set_bounds(const RECT& bounds) override {
    if (controller_) controller_->put_Bounds(bounds);
  }
  void reload() override {
    if (web_view_) web_view_->Reload();
  }
  void post_message(std::string_view message) override {
    // The message is converted to UTF-16 and handed to the page as a string, matching the
    // string-only channel that install_message_channel reads.
    if (web_view_) web_view_->PostWebMessageAsString(common::to_wide(message).c_str());
  }

  // Fields are public to this file: LoaderEngine's creation steps fill them one by one.
  std::shared_ptr<EventsLink> link_;
  ComRef<ICoreWebView2Environment> environment_;
  ComRef<ICoreWebView2Controller> controller_;
  ComRef<ICoreWebView2> web_view_;
};

// Works with any of the engine's argument types that have get_Uri: navigation, new-window and
// download arguments and resource requests all go through it.
template <class Args>
std::string uri_of(Args* args) {
  wchar_t* text = nullptr;
  // A failed read may leave the out parameter unset, so it is forced back to null, which
  // take_engine_string turns into an empty string.
  if (FAILED(args->get_Uri(&text))) text = nullptr;
  return common::to_utf8(take_engine_string(text));
}

// The asking document a navigation's request names, empty when it names none.
std::string referrer_of(ICoreWebView2NavigationStartingEventArgs* args) {
  // A request without readable headers, or without a Referer header, gives an empty referrer
  // rather than an error.
  ComRef<ICoreWebView2HttpRequestHeaders> headers;
  if (FAILED(args->get_RequestHeaders(headers.put())) || !headers) return {};
  wchar_t* text = nullptr;
  if (FAILED(headers->GetHeader(L"Referer", &text))) text = nullptr;
  return common::to_utf8(take_engine_string(text));
}

// A download the engine holds, through a deferral of its event, until it is answered.
class LoaderDownload final : public DownloadStart {
 public:
  // The arguments are retained so that answer can still set Cancel on them after the engine's
  // event has returned.
  explicit LoaderDownload(ICoreWebView2DownloadStartingEventArgs* args)
      : args_(ComRef<ICoreWebView2DownloadStartingEventArgs>::retain(args)) {
    ComRef<ICoreWebView2DownloadOperation> operation;
    // The address stays empty when the operation cannot be read.
    if (SUCCEEDED(args->get_DownloadOperation(operation.put())) && operation) {
      uri_ = uri_of(operation.get());
    }
    // Without a deferral the download cannot be held past its event: can_wait reports false and
    // the owner must answer at once.
    if (FAILED(args->GetDeferral(deferral_.put()))) deferral_ = {};
  }
  // A download dropped without an answer is cancelled here, so every LoaderDownload answers
  // exactly once.
  ~LoaderDownload() override { answer(false); }

  [[nodiscard]] const std::string& uri() const override { return uri_; }
  [[nodiscard]] bool can_wait() const override { return static_cast<bool>(deferral_); }
  // The answered_ flag makes later calls no-ops, so the destructor's answer(false) never undoes an
  // earlier go-ahead.
  void answer(bool go_ahead) override {
    if (answered_) return;
    answered_ = true;
    // Cancelled unless told otherwise: a failure to say so must not let it through.
    if (!go_ahead || FAILED(args_->put_Cancel(FALSE))) args_->put_Cancel(TRUE);
    // Completing the deferral tells the engine the answer is final; without a deferral the event's
    // own return does that.
    if (deferral_) deferral_->Complete();
  }

 private:
  ComRef<ICoreWebView2DownloadStartingEventArgs> args_;
  ComRef<ICoreWebView2Deferral> deferral_;
  std::string uri_;
  bool answered_ = false;
};

// The settings, in the order they are written. The newer ones are reached through their own
// interfaces, which every runtime at the target version has.
struct Setting {
  // The step name reported by check when this setting fails.
  const char* name;
  // `asked` receives the QueryInterface result for settings reached through newer interfaces; the
  // older ones ignore it.
  HRESULT (*apply)(const ComRef<ICoreWebView2Settings>& settings, HRESULT* asked);
};

// Reaches `put` on a newer settings interface: the query's own failure code is returned when it
// failed, E_NOINTERFACE when it succeeded but gave nothing.
template <class Newer>
HRESULT on(const ComRef<ICoreWebView2Settings>& settings, HRESULT* asked,
           HRESULT (STDMETHODCALLTYPE Newer::*put)(BOOL), BOOL value) {
  // `asked` is non-null here because apply_settings always passes the address of a local.
  const ComRef<Newer> newer = settings.query<Newer>(asked);
  if (!newer) return FAILED(*asked) ? *asked : E_NOINTERFACE;
  return (newer.get()->*put)(value);
}

// Applied in this order by apply_settings, which stops at the first failure and names its entry;
// scripts and autofill are on, developer tools, status bar and zoom controls off.
constexpr Setting settings_table[] = {
    {"put_IsScriptEnabled",
     [](const ComRef<ICoreWebView2Settings>& s, HRESULT*) { return s->put_IsScriptEnabled(TRUE); }},
    {"put_IsStatusBarEnabled",
     [](const ComRef<ICoreWebView2Settings>& s, HRESULT*) {
       // Each entry's result is its put call's HRESULT, checked by apply_settings against the
       // entry's name.
       return s->put_IsStatusBarEnabled(FALSE);
     }},
    {"put_AreDevToolsEnabled",
     [](const ComRef<ICoreWebView2Settings>& s, HRESULT*) {
       return s->put_AreDevToolsEnabled(FALSE);
     }},
    {"put_AreDefaultContextMenusEnabled",
     [](const ComRef<ICoreWebView2Settings>& s, HRESULT*) {
       return s->put_AreDefaultContextMenusEnabled(TRUE);
     }},
    {"put_IsZoomControlEnabled",
     [](const ComRef<ICoreWebView2Settings>& s, HRESULT*) {
       return s->put_IsZoomControlEnabled(FALSE);
     }},
    {"put_IsPinchZoomEnabled",
     [](const ComRef<ICoreWebView2Settings>& s, HRESULT* asked) {
       // The newer interface's put is passed as a member pointer, so `on` handles every newer
       // settings interface the same way.
       return on<ICoreWebView2Settings5>(s, asked, &ICoreWebView2Settings5::put_IsPinchZoomEnabled,
                                         FALSE);
     }},
    {"put_IsSwipeNavigationEnabled",
     [](const ComRef<ICoreWebView2Settings>& s, HRESULT* asked) {
       return on<ICoreWebView2Settings6>(s, asked,
                                         &ICoreWebView2Settings6::put_IsSwipeNavigationEnabled,
                                         FALSE);
     }},
    {"put_IsGeneralAutofillEnabled",
     [](const ComRef<ICoreWebView2Settings>& s, HRESULT* asked) {
       return on<ICoreWebView2Settings4>(s, asked,
                                         &ICoreWebView2Settings4::put_IsGeneralAutofillEnabled,
                                         TRUE);
     }},
    {"put_IsNonClientRegionSupportEnabled",
     [](const ComRef<ICoreWebView2Settings>& s, HRESULT* asked) {
       return on<ICoreWebView2Settings9>(
           s, asked, &ICoreWebView2Settings9::put_IsNonClientRegionSupportEnabled, TRUE);
     }},
};

// Carries the host's drop target into the enumeration callback and brings back the result of the
// last registration.
struct DropTakeOver {
  IDropTarget* target;
  // S_OK by default, so a holder with no child windows counts as success.
  HRESULT result = S_OK;
};

// Runs once for each child window of the holder that EnumChildWindows enumerates.
BOOL CALLBACK take_over_drops(HWND child, LPARAM take_over_pointer) {
  auto& take_over = *reinterpret_cast<DropTakeOver*>(take_over_pointer);
  // The engine's own target may or may not be there: either way the host's goes in.
  (void)::RevokeDragDrop(child);
  // Overwritten on each child, so after the enumeration it holds either the first failure or the
  // last success.
  take_over.result = ::RegisterDragDrop(child, take_over.target);
  // Returning FALSE stops the enumeration at the first failure, so that failure is the result
  // create_web_view checks.
  return SUCCEEDED(take_over.result);
}

class LoaderEngine final : public WebViewEngine {
 public:
  // Must be called before create_web_view: only a loader that loaded and found a runtime version
  // is kept, and without it every creation fails.
  std::optional<std::string> missing_runtime() override {
    auto loaded = EngineLoader::load();
    // Either failure is returned as the missing thing's description, and loader_ stays empty.
    if (!loaded) return loaded.error();
    if (auto version = loaded->available_runtime_version(); !version) return version.error();
    loader_.emplace(*loaded);
    return std::nullopt;
  }

  std::expected<std::unique_ptr<EngineView>, HostError> create_web_view(
      HWND holder, const EngineOptions& options, const WebViewSetup& setup,
      EngineEvents& events) override;

 private:
  std::expected<void, HostError> create_controller(LoaderView& view, HWND holder,
                                                   const EngineOptions& options) const;
  static std::expected<void, HostError> apply_settings(LoaderView& view, ColorScheme scheme);
  static std::expected<void, HostError> add_handlers(LoaderView& view);
  static std::expected<void, HostError> add_script(LoaderView& view, const std::string& source);
  static std::expected<void, HostError> install_message_channel(LoaderView& view,
                                                                const WebViewSetup& setup);
  static std::expected<void, HostError> intercept_requests(LoaderView& view,
                                                           const WebViewSetup& setup);

  // Filled only by a successful missing_runtime.
  std::optional<EngineLoader> loader_;
};

std::expected<void, HostError> LoaderEngine::create_controller(LoaderView& view, HWND holder,
                                                               const EngineOptions& options) const {
  // The completion state and the result sit behind shared pointers the handler also owns, so a
  // completion arriving after a failed wait still writes into live objects.
  auto environment_done = std::make_shared<Pending>();
  auto environment = std::make_shared<ComRef<ICoreWebView2Environment>>();
  const auto environment_handler = ComRef<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::adopt(
      Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
              ICoreWebView2Environment*>::make(
          [environment_done, environment](HRESULT result, ICoreWebView2Environment* created) {
            environment_done->done = true;
            environment_done->result = result;
            *environment = ComRef<ICoreWebView2Environment>::retain(created);
            return S_OK;
          }));
  const auto engine_options =
      ComRef<ICoreWebView2EnvironmentOptions>::adopt(new EnvironmentOptions(options));
  // No browser folder: the loader reads WEBVIEW2_BROWSER_EXECUTABLE_FOLDER itself.
  constexpr std::string_view create_environment = "CreateCoreWebView2EnvironmentWithOptions";
  // The loader's entry point is called with a null browser folder, the prepared profile folder,
  // the options object and the completion handler.
  if (auto called = check(loader_->create_environment()(nullptr, options.user_data_folder.c_str(),
                                                        engine_options.get(),
                                                        environment_handler.get()),
                          create_environment);
      !called) {
    return called;
  }
  // Only after the wait does the environment exist; a success that delivered no environment is
  // reported as E_POINTER.
  if (auto waited = wait_for(*environment_done, create_environment); !waited) return waited;
  if (!*environment) return std::unexpected(engine_error(create_environment, E_POINTER));
  view.environment_ = *environment;

  auto controller_done = std::make_shared<Pending>();
  auto controller = std::make_shared<ComRef<ICoreWebView2Controller>>();
  const auto controller_handler = ComRef<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::adopt(
      Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
              ICoreWebView2Controller*>::make(
          [controller_done, controller](HRESULT result, ICoreWebView2Controller* created) {
            controller_done->done = true;
            controller_done->result = result;
            *controller = ComRef<ICoreWebView2Controller>::retain(created);
            return S_OK;
          }));
  HRESULT asked = S_OK;
  // The ICoreWebView2Environment10 interface is required because the controller is made with
  // options; a runtime without it fails the creation here.
  const auto with_options = view.environment_.query<ICoreWebView2Environment10>(&asked);
  if (!with_options) {
    return std::unexpected(engine_error("QueryInterface(ICoreWebView2Environment10)",
                                        FAILED(asked) ? asked : E_NOINTERFACE));
  }
  ComRef<ICoreWebView2ControllerOptions> controller_options;
  if (auto made = check(with_options->CreateCoreWebView2ControllerOptions(controller_options.put()),
                        "CreateCoreWebView2ControllerOptions");
      !made) {
    return made;
  }
  if (!controller_options) {
    return std::unexpected(engine_error("CreateCoreWebView2ControllerOptions", E_POINTER));
  }
  // The profile persists: the user stays signed in from one run to the next.
  if (auto put = check(controller_options->put_IsInPrivateModeEnabled(FALSE),
                       "put_IsInPrivateModeEnabled");
      !put) {
    return put;
  }
  constexpr std::string_view create_controller = "CreateCoreWebView2ControllerWithOptions";
  // The controller is created inside `holder`, whose child windows then receive the drop take-over
  // in create_web_view.
  if (auto called = check(with_options->CreateCoreWebView2ControllerWithOptions(
                              holder, controller_options.get(), controller_handler.get()),
                          create_controller);
      !called) {
    return called;
  }
  if (auto waited = wait_for(*controller_done, create_controller); !waited) return waited;
  if (!*controller) return std::unexpected(engine_error(create_controller, E_POINTER));
  view.controller_ = *controller;
  // The web view is read from the new controller; a success that leaves it null is reported as
  // E_POINTER.
  if (auto got = check(view.controller_->get_CoreWebView2(view.web_view_.put()), "get_CoreWebView2");
      !got) {
    return got;
  }
  if (!view.web_view_) return std::unexpected(engine_error("get_CoreWebView2", E_POINTER));
  // Sized to the holder's client area as it is now; later changes go through set_bounds.
  RECT bounds{};
  ::GetClientRect(holder, &bounds);
  return check(view.controller_->put_Bounds(bounds), "put_Bounds");
}

// Writes the table's settings in order, then the preferred colour scheme through the profile.
std::expected<void, HostError> LoaderEngine::apply_settings(LoaderView& view, ColorScheme scheme) {
  ComRef<ICoreWebView2Settings> settings;
  if (auto got = check(view.web_view_->get_Settings(settings.put()), "get_Settings"); !got) {
    return got;
  }
  if (!settings) return std::unexpected(engine_error("get_Settings", E_POINTER));
  for (const Setting& setting : settings_table) {
    HRESULT asked = S_OK;
    if (auto applied = check(setting.apply(settings, &asked), setting.name); !applied) {
      return applied;
    }
  }
  // The page's colour-scheme query follows the window's theme as it is now.
  HRESULT asked = S_OK;
  // The profile, which carries the preferred colour scheme, is reached only through
  // ICoreWebView2_13.
  const auto with_profile = view.web_view_.query<ICoreWebView2_13>(&asked);
  if (!with_profile) {
    return std::unexpected(engine_error("QueryInterface(ICoreWebView2_13)",
                                        FAILED(asked) ? asked : E_NOINTERFACE));
  }
  ComRef<ICoreWebView2Profile> profile;
  if (auto got = check(with_profile->get_Profile(profile.put()), "get_Profile"); !got) return got;
  if (!profile) return std::unexpected(engine_error("get_Profile", E_POINTER));
  return check(profile->put_PreferredColorScheme(scheme == ColorScheme::dark
                                                     ? COREWEBVIEW2_PREFERRED_COLOR_SCHEME_DARK
                                                     : COREWEBVIEW2_PREFERRED_COLOR_SCHEME_LIGHT),
               "put_PreferredColorScheme");
}

// Registers the view's event handlers one by one, each carrying the shared link, and stops at the
// first registration that fails; the registration tokens are not kept.
std::expected<void, HostError> LoaderEngine::add_handlers(LoaderView& view) {
  const std::shared_ptr<EventsLink> link = view.link_;
  ICoreWebView2* web_view = view.web_view_.get();
  EventRegistrationToken token{};

  auto close_handler = ComRef<ICoreWebView2WindowCloseRequestedEventHandler>::adopt(
      Handler<ICoreWebView2WindowCloseRequestedEventHandler, ICoreWebView2*, IUnknown*>::make(
          [link](ICoreWebView2*, IUnknown*) {
            // The view owner decides what a close request means; the engine only reports it.
            if (link->events != nullptr) link->events->window_close_requested();
            return S_OK;
          }));
  if (auto added = check(web_view->add_WindowCloseRequested(close_handler.get(), &token),
                         "add_WindowCloseRequested");
      !added) {
    return added;
  }
  auto loading_handler = ComRef<ICoreWebView2ContentLoadingEventHandler>::adopt(
      Handler<ICoreWebView2ContentLoadingEventHandler, ICoreWebView2*,
              ICoreWebView2ContentLoadingEventArgs*>::make(
          [link](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
            if (link->events != nullptr) link->events->content_loading();
            return S_OK;
          }));
  if (auto added = check(web_view->add_ContentLoading(loading_handler.get(), &token),
                         "add_ContentLoading");
      !added) {
    return added;
  }
  auto completed_handler = ComRef<ICoreWebView2NavigationCompletedEventHandler>::adopt(
      Handler<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
              ICoreWebView2NavigationCompletedEventArgs*>::make(
          [](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*) { return S_OK; }));
  // A handler that does nothing and returns S_OK.
  if (auto added = check(web_view->add_NavigationCompleted(completed_handler.get(), &token),
                         "add_NavigationCompleted");
      !added) {
    return added;
  }
  // The main frame's navigations and child frames' have the same handler type; `frame`
  // says which of the view's decisions answers.
  const auto starting_handler_for = [&link](bool frame) {
    return ComRef<ICoreWebView2NavigationStartingEventHandler>::adopt(
        Handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                ICoreWebView2NavigationStartingEventArgs*>::make(
            [link, frame](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
              // With no owner left, a navigation is neither judged nor cancelled here.
              if (link->events == nullptr || args == nullptr) return S_OK;
              BOOL user = FALSE;
              BOOL redirected = FALSE;
              UINT64 id = 0;
              // Asked first: the values are read only once the engine has written them.
              const bool user_known = SUCCEEDED(args->get_IsUserInitiated(&user));
              const bool redirect_known = SUCCEEDED(args->get_IsRedirected(&redirected));
              // A navigation whose id cannot be read is reported with id 0.
              if (FAILED(args->get_NavigationId(&id))) id = 0;
              // Each flag is true only when its read succeeded and gave TRUE; a failed read counts
              // as false.
              const NavigationStarting event{.uri = uri_of(args),
                                             .user_initiated = user_known && user != FALSE,
                                             .redirected = redirect_known && redirected != FALSE,
                                             .id = id,
                                             .referrer = referrer_of(args)};
              const NavigationDecision decision =
                  frame ? link->events->frame_navigation_starting(event)
                        : link->events->navigation_starting(event);
              // Cancelling returns put_Cancel's own HRESULT to the engine.
              if (decision == NavigationDecision::cancel) return args->put_Cancel(TRUE);
              return S_OK;
            }));
  };
  const auto starting_handler = starting_handler_for(false);
  if (auto added = check(web_view->add_NavigationStarting(starting_handler.get(), &token),
                         "add_NavigationStarting");
      !added) {
    return added;
  }
  const auto frame_starting_handler = starting_handler_for(true);
  if (auto added = check(web_view->add_FrameNavigationStarting(frame_starting_handler.get(), &token),
                         "add_FrameNavigationStarting");
      !added) {
    return added;
  }
  auto new_window_handler = ComRef<ICoreWebView2NewWindowRequestedEventHandler>::adopt(
      Handler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
              ICoreWebView2NewWindowRequestedEventArgs*>::make(
          [link](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            // New-window requests are marked handled whether or not an owner is still there.
            if (args == nullptr) return S_OK;
            if (link->events != nullptr) link->events->new_window_requested(uri_of(args));
            // Handled without a new web view: nothing opens, in or outside the program.
            return args->put_Handled(TRUE);
          }));
  if (auto added = check(web_view->add_NewWindowRequested(new_window_handler.get(), &token),
                         "add_NewWindowRequested");
      !added) {
    return added;
  }
  auto failed_handler = ComRef<ICoreWebView2ProcessFailedEventHandler>::adopt(
      Handler<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*,
              ICoreWebView2ProcessFailedEventArgs*>::make(
          [link](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
            // Passed on as the engine's raw number; the owner maps it to ProcessFailure.
            COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
            // A kind that cannot be read is not reported at all.
            if (link->events != nullptr && args != nullptr &&
                SUCCEEDED(args->get_ProcessFailedKind(&kind))) {
              link->events->process_failed(static_cast<int>(kind));
            }
            return S_OK;
          }));
  if (auto added = check(web_view->add_ProcessFailed(failed_handler.get(), &token),
                         "add_ProcessFailed");
      !added) {
    return added;
  }
  // Downloads wait for the owner's answer; with nobody to answer, they do not start.
  auto download_handler = ComRef<ICoreWebView2DownloadStartingEventHandler>::adopt(
      Handler<ICoreWebView2DownloadStartingEventHandler, ICoreWebView2*,
              ICoreWebView2DownloadStartingEventArgs*>::make(
          [link](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
            // The handler is built here but only registered after the ICoreWebView2_4 query below
            // succeeds.
            if (args == nullptr) return S_OK;
            // A download raised after the view went is cancelled at once, since nobody could
            // answer it.
            if (link->events == nullptr) return args->put_Cancel(TRUE);
            // Ownership goes to the owner; whatever it drops unanswered is cancelled by
            // LoaderDownload's destructor.
            link->events->download_starting(std::make_unique<LoaderDownload>(args));
            return S_OK;
          }));
  HRESULT asked = S_OK;
  // Downloads are reached through ICoreWebView2_4; without it the whole creation fails.
  const auto with_downloads = view.web_view_.query<ICoreWebView2_4>(&asked);
  if (!with_downloads) {
    return std::unexpected(engine_error("QueryInterface(ICoreWebView2_4)",
                                        FAILED(asked) ? asked : E_NOINTERFACE));
  }
  return check(with_downloads->add_DownloadStarting(download_handler.get(), &token),
               "add_DownloadStarting");
}

// Registers one document-start script and waits for the engine to confirm it, so scripts added one
// after another keep their order.
std::expected<void, HostError> LoaderEngine::add_script(LoaderView& view,
                                                        const std::string& source) {
  auto added = std::make_shared<Pending>();
  const auto handler = ComRef<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::adopt(
      Handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT,
              LPCWSTR>::make([added](HRESULT result, LPCWSTR /*id*/) {
        added->done = true;
        added->result = result;
        return S_OK;
      }));
  constexpr std::string_view step = "AddScriptToExecuteOnDocumentCreated";
  if (auto called = check(view.web_view_->AddScriptToExecuteOnDocumentCreated(
                              common::to_wide(source).c_str(), handler.get()),
                          step);
      !called) {
    return called;
  }
  return wait_for(*added, step);
}

std::expected<void, HostError> LoaderEngine::install_message_channel(LoaderView& view,
                                                                     const WebViewSetup& setup) {
  // Only the first script belongs to the channel; the others are added by create_web_view after
  // interception, from index 1.
  if (!setup.document_start_scripts.empty()) {
    if (auto added = add_script(view, setup.document_start_scripts.front()); !added) return added;
  }
  const std::shared_ptr<EventsLink> link = view.link_;
  auto receiver = ComRef<ICoreWebView2WebMessageReceivedEventHandler>::adopt(
      Handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
              ICoreWebView2WebMessageReceivedEventArgs*>::make(
          [link](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            if (link->events == nullptr || args == nullptr) return S_OK;
            wchar_t* text = nullptr;
            // Only strings travel on this channel; anything else is answered as no call.
            if (FAILED(args->TryGetWebMessageAsString(&text)) || text == nullptr) {
              ::CoTaskMemFree(text);
              link->events->web_message(WebMessage{.kind = WebMessage::Kind::not_text, .text = {}});
              return S_OK;
            }
            // Measured where the engine put it, before anything of it is copied again.
            const std::wstring_view units(text);
            WebMessage message{};
            // Beyond web_message_units_limit, 2097216 UTF-16 units, only the first 32 units are
            // converted; the whole buffer is freed here.
            if (units.size() > web_message_units_limit) {
              message.kind = WebMessage::Kind::too_large;
              message.text = common::to_utf8(std::wstring(units.substr(0, 32)));
              ::CoTaskMemFree(text);
            } else {
              // take_engine_string copies the whole message and frees the engine's buffer.
              message.text = common::to_utf8(take_engine_string(text));
            }
            link->events->web_message(message);
            return S_OK;
          }));
  EventRegistrationToken token{};
  return check(view.web_view_->add_WebMessageReceived(receiver.get(), &token),
               "add_WebMessageReceived");
}

// Installs one handler for every intercepted request, then one filter per pattern of the setup.
std::expected<void, HostError> LoaderEngine::intercept_requests(LoaderView& view,
                                                                const WebViewSetup& setup) {
  const std::shared_ptr<EventsLink> link = view.link_;
  // A reference of the handler's own to the environment, which the handler needs to build every
  // response.
  const ComRef<ICoreWebView2Environment> environment = view.environment_;
  auto handler = ComRef<ICoreWebView2WebResourceRequestedEventHandler>::adopt(
      Handler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
              ICoreWebView2WebResourceRequestedEventArgs*>::make(
          [link, environment](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            // Without an owner, or without readable arguments, no response is set and the request
            // goes its usual way.
            if (link->events == nullptr || args == nullptr) return S_OK;
            ComRef<ICoreWebView2WebResourceRequest> request;
            if (FAILED(args->get_Request(request.put())) || !request) return S_OK;
            wchar_t* method = nullptr;
            if (FAILED(request->get_Method(&method))) method = nullptr;
            ComRef<ICoreWebView2HttpRequestHeaders> headers;
            // Failed reads leave the headers or body empty; the accessors below then answer none
            // and end of body.
            if (FAILED(request->get_Headers(headers.put()))) headers = {};
            ComRef<IStream> content;
            if (FAILED(request->get_Content(content.put()))) content = {};
            // The accessors capture `headers` and `content` by reference, so they hold only while
            // resource_requested runs inside this handler.
            const ResourceRequest asked{
                .uri = uri_of(request.get()),
                .method = common::to_utf8(take_engine_string(method)),
                .header = [&headers](std::string_view name) -> std::optional<std::string> {
                  if (!headers) return std::nullopt;
                  const std::wstring wide_name = common::to_wide(name);
                  BOOL present = FALSE;
                  if (FAILED(headers->Contains(wide_name.c_str(), &present)) || !present) {
                    return std::nullopt;
                  }
                  wchar_t* value = nullptr;
                  if (FAILED(headers->GetHeader(wide_name.c_str(), &value)) || value == nullptr) {
                    return std::nullopt;
                  }
                  return common::to_utf8(take_engine_string(value));
                },
                .read_body = [&content](std::span<char> buffer) -> std::optional<std::size_t> {
                  // A request without a body reads as already at its end.
                  if (!content) return 0;  // no body
                  ULONG read = 0;
                  const HRESULT result =
                      content->Read(buffer.data(), static_cast<ULONG>(buffer.size()), &read);
                  if (FAILED(result)) return std::nullopt;
                  return static_cast<std::size_t>(read);
                }};
            const ResourceAnswer answer = link->events->resource_requested(asked);
            ComRef<IStream> body;
            // The answer's body goes into a memory stream that the response is built on; an empty
            // body makes a stream of zero bytes.
            body = ComRef<IStream>::adopt(::SHCreateMemStream(
                reinterpret_cast<const BYTE*>(answer.body.data()),
                static_cast<UINT>(answer.body.size())));
            ComRef<ICoreWebView2WebResourceResponse> response;
            // Status, reason and CRLF-separated header lines are converted to UTF-16 for the
            // engine.
            const HRESULT made = environment->CreateWebResourceResponse(
                body.get(), answer.status, common::to_wide(answer.reason).c_str(),
                common::to_wide(answer.headers).c_str(), response.put());
            // On failure no response is set and the engine's handler sees the failure code.
            if (FAILED(made)) return made;
            return args->put_Response(response.get());
          }));
  EventRegistrationToken token{};
  if (auto added = check(view.web_view_->add_WebResourceRequested(handler.get(), &token),
                         "add_WebResourceRequested");
      !added) {
    return added;
  }
  for (const std::string& pattern : setup.intercepted_requests) {
    // COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL intercepts every kind of request matching the pattern,
    // documents and scripts alike.
    if (auto added = check(view.web_view_->AddWebResourceRequestedFilter(
                               common::to_wide(pattern).c_str(),
                               COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL),
                           "AddWebResourceRequestedFilter");
        !added) {
      return added;
    }
  }
  // An empty pattern list leaves the handler installed but with nothing routed to it.
  return {};
}

std::expected<std::unique_ptr<EngineView>, HostError> LoaderEngine::create_web_view(
    HWND holder, const EngineOptions& options, const WebViewSetup& setup, EngineEvents& events) {
  // Empty until missing_runtime succeeded.
  if (!loader_) return std::unexpected(HostError{"the web view engine is not available"});
  // Closed (and so gone from the holder) on every way out that is not success.
  auto view = std::make_unique<LoaderView>(events);
  // Each step below returns at once on failure; the view's destructor then cuts the link and
  // closes the controller.
  if (auto created = create_controller(*view, holder, options); !created) {
    return std::unexpected(std::move(created.error()));
  }
  // The engine's windows exist now: drops on them come to the host, never to the engine.
  DropTakeOver take_over{.target = events.drop_target()};
  ::EnumChildWindows(holder, take_over_drops, reinterpret_cast<LPARAM>(&take_over));
  // The take-over runs right after the controller exists, before any page loads, so no drop can
  // reach the engine's own target.
  if (auto taken = check(take_over.result, "RegisterDragDrop"); !taken) {
    return std::unexpected(std::move(taken.error()));
  }
  if (auto applied = apply_settings(*view, setup.color_scheme); !applied) {
    return std::unexpected(std::move(applied.error()));
  }
  // Handlers, channel and interception are all in place before navigation, so the first document's
  // events and requests are seen.
  if (auto added = add_handlers(*view); !added) return std::unexpected(std::move(added.error()));
  if (auto installed = install_message_channel(*view, setup); !installed) {
    return std::unexpected(std::move(installed.error()));
  }
  if (auto intercepted = intercept_requests(*view, setup); !intercepted) {
    return std::unexpected(std::move(intercepted.error()));
  }
  // One at a time, in order: each registration completes before the next begins.
  for (std::size_t index = 1; index < setup.document_start_scripts.size(); ++index) {
    if (auto added = add_script(*view, setup.document_start_scripts[index]); !added) {
      return std::unexpected(std::move(added.error()));
    }
  }
  // Navigation starts only after every script has been registered, so each of them runs in the
  // first document.
  if (auto navigated = check(view->web_view_->Navigate(common::to_wide(setup.content_url).c_str()),
                             "Navigate");
      !navigated) {
    return std::unexpected(std::move(navigated.error()));
  }
  // The view is shown and given focus only after navigation has begun.
  if (auto shown = check(view->controller_->put_IsVisible(TRUE), "put_IsVisible"); !shown) {
    return std::unexpected(std::move(shown.error()));
  }
  if (auto focused = check(view->controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC),
                           "MoveFocus");
      !focused) {
    return std::unexpected(std::move(focused.error()));
  }
  // Ownership passes to the caller; the view stays linked to `events` until destroyed.
  return view;
}

}  // namespace

// Only a factory: the engine is usable once missing_runtime has succeeded on it.
std::unique_ptr<WebViewEngine> create_build_engine() { return std::make_unique<LoaderEngine>(); }

}  // namespace tessaly::host::win32
