// Formatting a script as the engine's settings say: one settings snapshot gives both the rustfmt
// of its toolchain and the edition, for the command-line program and the agent's tool alike.
#pragma once

#include <string>

#include "core/async/asio.h"
#include "core/engine/engine.h"
#include "core/format/format.h"

namespace zephrin::core {

async::awaitable<FormatResult> format_script_code(const Engine& engine, std::string text);

}  // namespace zephrin::core
