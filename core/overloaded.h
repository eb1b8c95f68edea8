// A visitor made of one lambda per alternative, so that `std::visit` names each alternative by its
// type and a variant given a new alternative fails to compile where it is not handled.
#pragma once

namespace zephrin::core {

template <class... Visitors>
struct Overloaded : Visitors... {
  using Visitors::operator()...;
};

// Spelled out: clang 16 does not deduce an aggregate's arguments by itself.
template <class... Visitors>
Overloaded(Visitors...) -> Overloaded<Visitors...>;

}  // namespace zephrin::core
