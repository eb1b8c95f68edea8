// What rust-analyzer writes to its standard output, read by the client's real reader task over a
// pipe: Content-Length frames, each body a JSON-RPC message; the server's requests answered and its
// notifications taken by the client's handler; answers matched to the requests waiting for them.
// Then what the tools read of those: published diagnostics in script lines, a hover's text, a
// completion list, the initialize answer. Whatever the bytes, the reader ends with the stream.
#include <string>
#include <vector>

#include "core/script/wrap.h"
#include "lsp/client_handler.h"
#include "lsp/diagnostics.h"
#include "lsp/document_uri.h"
#include "lsp/hub/answers.h"
#include "lsp/initialize.h"
#include "lsp/lsp_connection.h"
#include "lsp/position.h"
#include "lsp/rust_analyzer_config.h"
#include "tests/fuzz/targets/fuzz_support.h"

namespace {

using namespace zephrin;

constexpr std::int64_t kHoverId = 1;
constexpr std::int64_t kCompletionId = 2;
constexpr std::int64_t kInitializeId = 3;

/// The document of a small wrapped script, as the hub keeps it.
const lsp::WrapperDocument& document() {
  static const lsp::WrapperDocument doc = [] {
    auto wrapped = core::wrap_script(
        "//! ```cargo\n//! [dependencies]\n//! rand = \"0.8\"\n//! ```\n"
        "#![allow(unused)]\nlet x = 1;\nprintln!(\"{x} é\");\n",
        std::nullopt);
    if (!wrapped) throw std::runtime_error("the document's script does not wrap");
    return lsp::build_wrapper_document(wrapped->line_count, /*utf16=*/false,
                                       std::make_shared<const std::string>(wrapped->main_rs));
  }();
  return doc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& runtime = fuzz::shared_runtime();
  auto [sender, receiver] = core::async::UnboundedQueue<lsp::ServerEvent>::channel();
  auto handler = std::make_shared<lsp::ClientHandler>(
      "file:///w/proj", "proj", lsp::build_rust_analyzer_config("/w/target", false), std::move(sender));
  lsp::UnstartedConnection unstarted = lsp::make_lsp_connection();
  std::vector<std::shared_ptr<lsp::ReplySlot>> slots;
  for (const std::int64_t id : {kHoverId, kCompletionId, kInitializeId}) {
    slots.push_back(std::make_shared<lsp::ReplySlot>());
    unstarted.connection->pending.emplace(id, slots.back());
  }
  {
    fuzz::FedPipe output{std::string(fuzz::as_text(data, size))};
    runtime.block_on(lsp::lsp_reader_task(unstarted.connection, output.take_read_end(), handler));
  }
  fuzz::expect(unstarted.connection->closed.load(), "the connection is closed once the stream ends");

  for (std::size_t i = 0; i < slots.size(); ++i) {
    std::lock_guard lock(slots[i]->mutex);
    fuzz::expect(slots[i]->result.has_value(), "every waiting request is answered or ended by the close");
    if (!*slots[i]->result) continue;
    const core::json::Json& answer = **slots[i]->result;
    if (i == 0) (void)lsp::hover_text_of_answer(answer);
    if (i == 1) (void)lsp::completion_entries_of_answer(answer, document(), 1, 3);
    if (i == 2) (void)lsp::read_initialize_answer(answer);
  }
  while (auto event = receiver.try_pop()) {
    const auto* published = std::get_if<lsp::PublishDiagnostics>(&*event);
    if (published == nullptr) continue;
    for (const core::json::Json& entry : published->diagnostics) {
      const auto diagnostic = lsp::to_script_diagnostic(entry, document(), published->uri);
      if (!diagnostic) continue;
      const core::DiagnosticSpan& span = diagnostic->spans.front();
      const std::uint32_t lines = document().script_lines;
      fuzz::expect(span.line_start >= 1 && span.line_start <= lines && span.line_end >= 1 && span.line_end <= lines,
                   "a published diagnostic in the script lies on its lines");
    }
  }
  return 0;
}
