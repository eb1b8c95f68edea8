/*
 * Turns the program's arguments into either a CommandLine to run with or an exit code to return at
 * once. Help and version text go to stdout, refusals to stderr.
 */
#include "mcp/mcp_command_line.h"

#include <iostream>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "core/version.h"
#include "mcp/mcp_server.h"

namespace zephrin::mcp {

std::variant<CommandLine, int> parse_command_line(int argc, char** argv) {
  CLI::App app{"Zephrin's MCP server (stdio)", kProgramName};
  app.set_help_flag("-h,--help", "Print help");
  app.set_version_flag("-V,--version", fmt::format("{} {}", kProgramName, core::kVersion), "Print version");
  bool attach = false;
  app.add_flag("--attach", attach,
               "Also drive the running Zephrin window (open, edit and run its tabs). Without a window this is "
               "still headless")
      ->disable_flag_override()
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  try {
    // The parser would take "--attach=true" as the flag; the flag takes no value at all.
    for (int i = 1; i < argc; ++i) {
      // Thrown inside the try so that it ends in the ParseError handler like the parser's own
      // refusals. It comes before parsing, so "--attach=true --help" gives 2 and not the help
      // text.
      if (std::string_view(argv[i]).starts_with("--attach="))
        throw CLI::ArgumentMismatch("--attach takes no value: " + std::string(argv[i]));
    }
    // Help and version arrive as exceptions derived from ParseError, so their handlers must stay
    // ahead of the general one, or --help would exit with 2.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::CallForVersion& e) {
    std::cout << e.what() << "\n";
    return 0;
  } catch (const CLI::ParseError& e) {
    std::cerr << "error: " << e.what() << "\n\nUsage: " << kProgramName
              << " [OPTIONS]\n\nFor more information, try '--help'.\n";
    return 2;
  }
  return CommandLine{attach};
}

}  // namespace zephrin::mcp
