#include "core/diagnostics/suggestions.h"

namespace zephrin::core {
namespace {

bool applies_as_is(const DiagnosticSpan& span) {
  return !span.file && !span.generated && span.applicability == "MachineApplicable" && span.replacement;
}

}  // namespace

MachineApplicable::iterator::iterator(const ScriptDiagnostic* diagnostic) : diagnostic_(diagnostic) { settle(); }

const DiagnosticSpan& MachineApplicable::iterator::current() const {
  const auto& spans = part_ < diagnostic_->children.size() ? diagnostic_->children[part_].spans : diagnostic_->spans;
  return spans[span_];
}

SpanReplacement MachineApplicable::iterator::operator*() const {
  const DiagnosticSpan& span = current();
  return {span, *span.replacement};
}

MachineApplicable::iterator& MachineApplicable::iterator::operator++() {
  ++span_;
  settle();
  return *this;
}

void MachineApplicable::iterator::settle() {
  const auto& children = diagnostic_->children;
  while (part_ <= children.size()) {
    const auto& spans = part_ < children.size() ? children[part_].spans : diagnostic_->spans;
    for (; span_ < spans.size(); ++span_)
      if (applies_as_is(spans[span_])) return;
    ++part_;
    span_ = 0;
  }
  diagnostic_ = nullptr;
}

}  // namespace zephrin::core
