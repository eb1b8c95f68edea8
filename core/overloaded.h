// A visitor made of one lambda per alternative, so that `std::visit` names each alternative by its
// type and a variant given a new alternative fails to compile where it is not handled.
#pragma once

namespace zephrin::core {

template <class... Visitors>
struct Overloaded : Visitors... {
  using Visitors::operator()...;
};

}  // namespace zephrin::core
