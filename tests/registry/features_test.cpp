#include "registry/features.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zephrin::registry {
namespace {

using Names = std::vector<std::string>;

VersionInfo version(FeatureMap features, Names optional_deps) {
  VersionInfo v;
  v.num = "1.0.0";
  v.features = std::move(features);
  v.optional_deps = std::move(optional_deps);
  return v;
}

TEST(VersionFeatureNames, ListsDeclaredAndImplicitFeaturesWithoutDefault) {
  struct Case {
    const char* what;
    VersionInfo version;
    Names names;
  };
  const Case cases[] = {
      {"dep: hides its dependency",
       version({{"default", {"a"}}, {"a", {}}, {"b", {"dep:x"}}}, {"x", "y"}),
       {"a", "b", "y"}},
      {"declared and optional at once", version({{"serde", {"dep:serde_json"}}}, {"serde", "serde_json"}), {"serde"}},
      {"no features, repeated deps", version({}, {"zz", "aa", "zz"}), {"aa", "zz"}},
      {"x/feat and x?/feat hide nothing",
       version({{"f", {"x/feat"}}, {"g", {"y?/feat"}}}, {"x", "y"}),
       {"f", "g", "x", "y"}},
      {"dep: inside default hides", version({{"default", {"dep:x"}}}, {"x"}), {}},
      {"byte order, prefixes first", version({{"a", {}}, {"B", {}}, {"ab", {}}}, {}), {"B", "a", "ab"}},
      {"nothing at all", version({}, {}), {}},
      {"default only", version({{"default", {}}}, {}), {}},
      {"an optional dependency named default", version({}, {"default", "z"}), {"z"}},
  };
  for (const auto& c : cases) EXPECT_EQ(version_feature_names(c.version), c.names) << c.what;
}

TEST(DefaultFeatureClosure, FollowsDefaultThroughFeaturesAndImplicitOnes) {
  using Set = std::set<std::string>;
  const FeatureMap base = {{"std", {"alloc"}}, {"alloc", {}}};
  auto with_default = [&](std::vector<std::string> entries) {
    FeatureMap f = base;
    f["default"] = std::move(entries);
    return version(f, {"x"});
  };
  EXPECT_EQ(default_feature_closure(with_default({"std", "x?/derive"})), (Set{"alloc", "std"}));
  EXPECT_EQ(default_feature_closure(with_default({"dep:x"})), Set{});
  EXPECT_EQ(default_feature_closure(with_default({"x"})), Set{"x"});
  EXPECT_EQ(default_feature_closure(with_default({"x/derive"})), Set{"x"});
  EXPECT_EQ(default_feature_closure(with_default({"unknown", "y/z"})), Set{});
  EXPECT_EQ(default_feature_closure(version(base, {"x"})), Set{});
  // A cycle ends, and "default" is in the result only because a reached feature lists it.
  EXPECT_EQ(default_feature_closure(version({{"default", {"a"}}, {"a", {"default"}}}, {})), (Set{"a", "default"}));
}

}  // namespace
}  // namespace zephrin::registry
