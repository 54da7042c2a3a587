#pragma once

namespace mirn {

// One visitor out of several lambdas, for std::visit over a variant.
template <typename... Cases> struct Overloaded : Cases... { using Cases::operator()...; };
template <typename... Cases> Overloaded(Cases...) -> Overloaded<Cases...>;

} // namespace mirn
