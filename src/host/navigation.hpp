#pragma once
// How the host turns the engine's report of a navigation into a decision.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "url/url.hpp"

namespace tessaly::host {

// Decides a navigation of a web view to `target`: true lets it proceed, false cancels it.
using NavigationHandler = std::function<bool(const url::Url& target)>;

enum class NavigationDecision : std::uint8_t { proceed, cancel };

// Which navigations the handler is offered. Where a guard in the content process judges
// the main frame's web requests before they are sent (it alone can tell them from child
// frames'), http and https addresses are left to it and proceed here; every other scheme
// makes no request the guard could stop, so the handler decides it, for whichever frame.
enum class WebAddresses : std::uint8_t { decided_here, left_to_guard };

// `target` is the address as the engine reports it. It is parsed with our URL parser;
// an address the parser refuses, like any navigation of a web view without a handler,
// proceeds without being offered to the handler.
[[nodiscard]] NavigationDecision decide_navigation(
    std::string_view target, const NavigationHandler& handler,
    WebAddresses web_addresses = WebAddresses::decided_here);

// The longest address handed to the desktop, in bytes (a serialization is ASCII). The
// tightest desktop is Windows: a handler's whole command line, its own path and arguments
// included, holds at most 32,767 UTF-16 units, so an address gets 30,000 and the rest is
// left for the handler's command. On Linux one argument may hold 128 KiB. A longer address
// is not handed out at all: a shortened one would be another address.
inline constexpr std::size_t longest_hand_out = 30'000;

// What the desktop's default handler may be given for `address`: its serialization when
// it is a URL with the scheme http, https, mailto or tel, else nothing. What the page has
// no business passing on is left out: a user name and password in a web address, and
// every mail header but to, cc, bcc, subject, body and in-reply-to (an attachment, for
// one). An address longer than `longest_hand_out` gives nothing. The launch then uses
// exactly the text that was checked.
[[nodiscard]] std::optional<std::string> address_for_default_handler(std::string_view address);

}  // namespace tessaly::host
