#include "registry/crates_error.h"

#include <gtest/gtest.h>

namespace zephrin::registry {
namespace {

TEST(CratesError, EachVariantHasItsDisplayText) {
  using E = CratesError;
  struct Case {
    CratesError error;
    std::string text;
  };
  const Case cases[] = {
      {E::Network{"Timeout was reached"}, "network error: Timeout was reached"},
      {E::Http{503, "https://x.test/api/v1/crates"}, "crates.io answered HTTP 503 for https://x.test/api/v1/crates"},
      {E::RateLimited{}, "crates.io is rate limiting this client (retry after None)"},
      {E::RateLimited{0}, "crates.io is rate limiting this client (retry after Some(0ns))"},
      {E::RateLimited{30}, "crates.io is rate limiting this client (retry after Some(30s))"},
      {E::NotFound{"serde"}, "crate `serde` was not found on crates.io"},
      {E::BadAnswer{"search answer: missing field `crates`"},
       "unexpected answer from crates.io: search answer: missing field `crates`"},
      {E::InvalidName{"a b"}, "`a b` is not a valid crate name"},
      {E::NothingCached{"crate `x`"}, "nothing cached for crate `x`"},
      {E::unreachable("search for `json`", E::Network{"Could not resolve host"}),
       "search for `json`: crates.io is unreachable and nothing is cached (network error: Could not resolve host)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.text(), c.text);
}

}  // namespace
}  // namespace zephrin::registry
