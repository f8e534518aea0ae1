#pragma once
// The scripts the page bridge puts into every document, ahead of the program's own.

#include <string>
#include <string_view>
#include <vector>

#include "host/host.hpp"

namespace tessaly::host::bridge {

// The name of the engine's script message handler the message channel posts to.
inline constexpr std::string_view channel_handler_name = "tessalyBridge";
// The bridge's call endpoint: POST tessaly-bridge://localhost/<command key, URI-encoded>.
inline constexpr std::string_view endpoint_scheme = "tessaly-bridge";
// The script world of the key holder, the only world with the message channel's handler.
inline constexpr std::string_view key_world_name = "tessaly-bridge";

// The page's end of the message channel, run before everything else: it gives the
// message-channel script the one function it calls, which hands each message to the key
// holder, and nothing more.
[[nodiscard]] std::string engine_channel_script();

// In order: the message-channel shim, the bootstrap, the call transport, the identity, the
// bridge core, then the services' scripts: the opener's link handler (plugins join before
// the built-in services), path constants, listener removal and drag regions. The program's
// own scripts follow them. None of them holds the key.
[[nodiscard]] std::vector<DocumentStartScript> bridge_document_scripts();

// The holder of `key`, which the transport hands its calls to; it runs in every document,
// in the script world `key_world_name` and nowhere else.
[[nodiscard]] std::string key_holder_script(std::string_view key);

}  // namespace tessaly::host::bridge
