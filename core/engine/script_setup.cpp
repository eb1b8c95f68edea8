/*
 * Takes a script from its text to a bin source on disk. The wrap uses the folder recorded for the
 * script's name, the crate set is made from the wrapped header and that same folder, and the
 * source then goes into the set while the engine's bin map remembers which set holds it. The
 * coroutines run the blocking steps on the blocking pool. Releasing a name takes its entry back
 * out of the map and cancels its jobs.
 */
#include "core/engine/script_setup.h"

#include <utility>

#include "core/async/runtime.h"

namespace zephrin::core {

AnalysedScript analyse_script(const Engine& engine, const std::optional<std::string>& name, std::string_view text) {
  std::optional<std::filesystem::path> folder = engine.script_folder(name);
  // Braced initialisers run left to right, so the wrap reads `folder` before it is moved into the
  // result.
  return AnalysedScript{wrap_script(text, folder), std::move(folder)};
}

ScriptDiagnostic engine_diagnostic(std::string message) {
  ScriptDiagnostic diagnostic;
  diagnostic.source = DiagnosticSource::Engine;
  diagnostic.level = Severity::Error;
  diagnostic.message = std::move(message);
  return diagnostic;
}

// The error gives a line but no column here, so the span starts and ends at column 1 of that line.
ScriptDiagnostic header_error_diagnostic(const HeaderError& error) {
  ScriptDiagnostic diagnostic = engine_diagnostic(error.message);
  DiagnosticSpan span;
  span.line_start = error.line;
  span.col_start = 1;
  span.line_end = error.line;
  span.col_end = 1;
  span.primary = true;
  diagnostic.spans.push_back(std::move(span));
  return diagnostic;
}

Result<CrateSet> prepare_crate_set(Engine& engine, const Settings& settings,
                                   const std::optional<std::filesystem::path>& script_folder,
                                   const ScriptHeader& header) {
  // Asked for first, so a failure here returns before the set is written.
  auto dump_folder = engine.dump_crate_folder();
  if (!dump_folder) return std::unexpected(dump_folder.error());
  const CrateSetInputs inputs{.home = engine.home(),
                              .toolchain = settings.toolchain,
                              .edition = settings.edition,
                              .script_folder = script_folder,
                              .dump_folder = std::move(*dump_folder)};
  return write_crate_set(inputs, header);
}

Result<std::string> write_script_bin(Engine& engine, const std::string& script_name, const CrateSet& set,
                                     std::string_view main_rs) {
  // Written before the map changes: when the write fails, the map still names the script's earlier
  // set and that bin stays in place.
  auto bin = write_bin_source(set.folder, script_name, main_rs);
  if (!bin) return bin;
  auto previous = engine.replace_bin(script_name, BinEntry{set.folder, set.name});
  // With an unchanged set name the new source has just been written where the old one was, and
  // removing it would delete the new one. After a move from set A to set B, the copy in A goes.
  if (previous && previous->set_name != set.name) remove_script_bin(previous->set_folder, script_name);
  return bin;
}

// g++ 12 coroutines: see ARCHITECTURE.md (frame allocation and release).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
async::awaitable<Result<CrateSet>> prepare_script_set(Engine& engine, const Settings& settings,
                                                      const AnalysedScript& analysed) {
  // The captures are references, so the engine, settings and analysed script must outlive the
  // awaited call. The wrap must also have succeeded, since its header is read without a check.
  auto prepare = [&engine, &settings, &analysed] {
    return prepare_crate_set(engine, settings, analysed.folder, analysed.wrapped->header);
  };
  co_return co_await async::run_blocking(std::move(prepare));
}

async::awaitable<Result<std::string>> write_script_bin_on_pool(Engine& engine, const std::string& script_name,
                                                               const CrateSet& set, std::string_view main_rs) {
  // `main_rs` is a view and the rest are references: the caller keeps the text and the objects
  // alive until this has been awaited.
  auto write = [&engine, &script_name, &set, main_rs] { return write_script_bin(engine, script_name, set, main_rs); };
  co_return co_await async::run_blocking(std::move(write));
}
#pragma GCC diagnostic pop

DiagnosticContext script_context(const WrappedScript& wrapped, std::string bin_name, std::string display_name) {
  return DiagnosticContext{.bin_name = std::move(bin_name),
                           .display_name = std::move(display_name),
                           .script_lines = wrapped.line_count,
                           .leading_attributes = wrapped.leading_attributes,
                           .inserted_texts = wrapped.inserted_texts,
                           .module_files = wrapped.module_files};
}

void release_script_name(Engine& engine, const std::string& script_name) {
  // The entry leaves the map as it is read, so a second release of the same name finds none and
  // deletes nothing.
  if (auto entry = engine.take_bin(script_name)) remove_script_bin(entry->set_folder, script_name);
  engine.cancel_job(script_name);
  engine.cancel_job(script_name + "#check");
}

}  // namespace zephrin::core
