// Included ahead of every unit of the fuzz target. Clang before 15 refuses
// the codec's static consteval helpers of class templates when a static
// constexpr member or an if constexpr of the same template calls them ("cannot
// take address of consteval function ... outside of an immediate invocation"),
// although each call is a constant expression. Read as constexpr there, they
// are still only ever evaluated at compile time: every caller is a constant
// initialiser or an if constexpr.
#pragma once
#if defined(__clang__) && __clang_major__ < 15
#pragma clang diagnostic ignored "-Wkeyword-macro"
#define consteval constexpr
#endif
