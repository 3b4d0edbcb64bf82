#pragma once
#include "core/text.hpp"
// The program's command table: each command is registered once, with its
// name, whether it runs on the main thread (synchronous) or as its own task,
// its parameters in order and its body. The dispatcher takes the arguments
// from the call, runs the body and answers. The same registration describes
// the command for the catalogue: its payload arguments' types and its result
// (by default the body's answer-or-error; see CommandRegistration).
#include <fmt/format.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "bindings/command_catalogue.hpp"
#include "bindings/describe.hpp"
#include "core/result.hpp"
#include "framework/app.hpp"
#include "framework/call_args.hpp"
#include "framework/payload.hpp"
#include "runtime/runtime.hpp"

namespace pq::app {

using fw::JsonArray;
using fw::JsonObject;
using fw::JsonValue;
using fw::RawJson;
using fw::read_value;
using fw::to_json;

enum class CommandMode { Sync, Async };

// The key of a payload argument: the camelCase form of a snake_case name.
using pq::camel_case_key;

}  // namespace pq::app

namespace pq::bindings {
// Raw answers carry no type of their own.
template <>
struct ShapeOf<fw::RawJson> {
  static TypeShape build(TypeSet&) { return TypeShape::any(); }
};
}  // namespace pq::bindings

namespace pq::app {

// ---- parameters ----

// A payload argument read from the key camelCase(name). std::optional<T>
// reads an absent key or null as absent.
template <class T>
struct Arg {
  using value_type = T;
  std::string_view name;
};
// A managed state, handed to the body as T&.
template <class T>
struct State {
  using value_type = std::reference_wrapper<T>;
  std::string_view name;
};
// A managed state registered shared, handed on as std::shared_ptr<T>.
template <class T>
struct SharedState {
  using value_type = std::shared_ptr<T>;
  std::string_view name;
};
// The application handle of the calling web view.
struct AppArg {
  using value_type = fw::AppHandle;
  std::string_view name = "app";
};

enum class ParamKind { Payload, State, App };
struct ParamInfo {
  std::string name;
  std::string key;  // payload parameters only
  ParamKind kind;
  bool optional = false;
};

struct CommandInfo {
  std::string name;
  CommandMode mode;
  std::vector<ParamInfo> params;
};

// What argument taking works on: the call and its parsed payload.
using fw::CallArgs;

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
std::optional<std::string> take(CallArgs& args, const Arg<T>& p, std::optional<T>& out) {
  std::string key = camel_case_key(p.name);
  auto member = args.member(key);
  if (!member) return std::move(member).error();
  if (!*member) {
    if constexpr (is_optional<T>::value) {
      out.emplace();
      return std::nullopt;
    } else {
      return args.missing(key);
    }
  }
  T value{};
  if (auto e = read_value(**member, value)) return args.invalid(key, *e);
  out.emplace(std::move(value));
  return std::nullopt;
}

template <class T>
std::optional<std::string> take(CallArgs& args, const State<T>& p, std::optional<std::reference_wrapper<T>>& out) {
  const auto& app = args.invoke().message.app;
  T* found = app ? app->states().template try_get<T>() : nullptr;
  if (!found)
    return fmt::format(
        "state not managed for field `{}` on command `{}`. You must call `.manage()` before "
        "using this command",
        camel_case_key(p.name), args.command());
  out.emplace(*found);
  return std::nullopt;
}

template <class T>
std::optional<std::string> take(CallArgs& args, const SharedState<T>& p, std::optional<std::shared_ptr<T>>& out) {
  const auto& app = args.invoke().message.app;
  if (!app || !app->states().template try_get<T>())
    return fmt::format(
        "state not managed for field `{}` on command `{}`. You must call `.manage()` before "
        "using this command",
        camel_case_key(p.name), args.command());
  out.emplace(app->states().template get_shared<T>());
  return std::nullopt;
}

inline std::optional<std::string> take(CallArgs& args, const AppArg&, std::optional<fw::AppHandle>& out) {
  out.emplace(args.invoke().message.app);
  return std::nullopt;
}

// Takes the parameters in order; the first failure ends the taking.
template <class... P>
Result<std::tuple<typename P::value_type...>> take_all(CallArgs& args, const std::tuple<P...>& params) {
  std::tuple<std::optional<typename P::value_type>...> parts;
  std::optional<std::string> error;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((error = error ? error : take(args, std::get<I>(params), std::get<I>(parts))), ...);
  }
  (std::index_sequence_for<P...>{});
  if (error) return err(*error);
  return std::apply([](auto&... o) { return std::tuple<typename P::value_type...>(std::move(*o)...); }, parts);
}

template <class P>
ParamInfo info_of(const P& p) {
  using V = typename P::value_type;
  if constexpr (std::is_same_v<P, AppArg>)
    return {std::string(p.name), "", ParamKind::App, false};
  else if constexpr (std::is_same_v<P, Arg<V>>)
    return {std::string(p.name), camel_case_key(p.name), ParamKind::Payload, is_optional<V>::value};
  else
    return {std::string(p.name), "", ParamKind::State, false};
}

// Logs a body that failed with an exception and answers the call the way a
// call dropped without an answer is answered.
void body_failed(fw::Invoke& invoke, std::string_view what);
void job_failed(const fw::Resolver& resolver, std::string_view command, std::string_view what);

// Body results: Result<R> or Status.
template <class R>
void answer(const fw::Resolver& resolver, Result<R>& result) {
  if (!result)
    resolver.reject(result.error());
  else
    resolver.resolve_json(to_json(*result));
}
inline void answer(const fw::Resolver& resolver, Status& status) {
  if (!status)
    resolver.reject(status.error());
  else
    resolver.resolve_json("null");
}

template <class T>
struct answer_of;
template <class T, class E>
struct answer_of<Result<T, E>> {
  using type = T;
};
template <class E>
struct answer_of<Result<void, E>> {
  using type = std::monostate;
};
template <class T>
struct task_value;
template <class T, class X>
struct task_value<boost::asio::awaitable<T, X>> {
  using type = T;
};

// The catalogue argument of a parameter: payload arguments only.
template <class P>
void describe_param(const P& p, bindings::CommandSignature& sig, bindings::TypeSet& set) {
  if constexpr (std::is_same_v<P, Arg<typename P::value_type>>)
    sig.arguments.push_back({p.name, bindings::shape_of<typename P::value_type>(set)});
}

// Answer-or-error with the body's success value (nothing for a Status).
template <class Answer>
std::optional<bindings::CommandResult> fallible(bindings::TypeSet& set) {
  using Ok = typename answer_of<Answer>::type;
  bindings::CommandResult r;
  r.form = bindings::CommandResult::Form::Fallible;
  r.ok = bindings::shape_of<Ok>(set);
  r.error = bindings::TypeShape::of(bindings::PrimitiveKind::String);
  return r;
}

using ResultDescriber = std::optional<bindings::CommandResult> (*)(bindings::TypeSet&);

}  // namespace detail

// What add_sync / add_async hand back, to state a result form other than
// answer-or-error:
//   table.add_sync("take_x", body, ...).answers<std::optional<X>>();
//   table.add_sync("write_x", body, ...).no_result();
class CommandRegistration {
 public:
  explicit CommandRegistration(detail::ResultDescriber& result) : result_(result) {}
  // The command cannot fail: the web interface gets the value itself.
  template <class T>
  CommandRegistration& answers() {
    result_ = [](bindings::TypeSet& set) -> std::optional<bindings::CommandResult> {
      bindings::CommandResult r;
      r.form = bindings::CommandResult::Form::Value;
      r.ok = bindings::shape_of<T>(set);
      return r;
    };
    return *this;
  }
  // The command declares no result at all.
  CommandRegistration& no_result() {
    result_ = [](bindings::TypeSet&) -> std::optional<bindings::CommandResult> { return std::nullopt; };
    return *this;
  }

 private:
  detail::ResultDescriber& result_;
};

class CommandTable {
 public:
  // `body` takes the parameters' values and returns Result<R> or Status.
  template <class F, class... P>
  CommandRegistration add_sync(std::string name, F body, P... params) {
    using Answer = std::invoke_result_t<F&, typename P::value_type...>;
    auto run = [body = std::move(body), params = std::make_tuple(params...)](fw::Invoke& invoke) {
      CallArgs args(invoke);
      auto taken = detail::take_all(args, params);
      if (!taken) {
        invoke.resolver.reject(taken.error());
        return;
      }
      try {
        auto result = std::apply(body, std::move(*taken));
        detail::answer(invoke.resolver, result);
      } catch (const std::exception& e) {
        // A faulty body must not take the window down; the call still gets
        // its one answer.
        detail::body_failed(invoke, e.what());
      }
    };
    return add(
        std::move(name), CommandMode::Sync, {detail::info_of(params)...},
        [run = std::move(run)](fw::Invoke& invoke) { run(invoke); }, describer(params...), &detail::fallible<Answer>);
  }

  // `body` takes the parameters' values and returns rt::Task<Result<R>> or
  // rt::Task<Status>. The arguments are taken inside the task.
  template <class F, class... P>
  CommandRegistration add_async(std::string name, F body, P... params) {
    using Answer = typename detail::task_value<std::invoke_result_t<F&, typename P::value_type...>>::type;
    auto shared = std::make_shared<std::pair<F, std::tuple<P...>>>(std::move(body), std::make_tuple(params...));
    return add(
        std::move(name), CommandMode::Async, {detail::info_of(params)...},
        [shared](fw::Invoke& invoke) {
          auto& rt = invoke.message.app->runtime();
          rt.spawn(run_async(shared, std::move(invoke)), "command");
        },
        describer(params...), &detail::fallible<Answer>);
  }

  // Where a synchronous command's body runs when it must not hold the main
  // thread: `offload` gets the call and a job that runs the body and answers.
  using Offload = std::function<void(fw::Invoke&, std::function<void()>)>;

  // A synchronous command (so marked in the catalogue) whose body may block,
  // as key derivation and the credential store do: the arguments are taken
  // in the dispatch as for add_sync, then the body runs wherever `offload`
  // puts it and the call is answered when it returns.
  template <class F, class... P>
  CommandRegistration add_sync_offloaded(std::string name, Offload offload, F body, P... params) {
    using Answer = std::invoke_result_t<F&, typename P::value_type...>;
    auto shared = std::make_shared<F>(std::move(body));
    auto run = [shared, offload = std::move(offload), params = std::make_tuple(params...)](fw::Invoke& invoke) {
      CallArgs args(invoke);
      auto taken = detail::take_all(args, params);
      if (!taken) {
        invoke.resolver.reject(taken.error());
        return;
      }
      auto values = std::make_shared<std::tuple<typename P::value_type...>>(std::move(*taken));
      offload(invoke, [shared, values, resolver = invoke.resolver, command = invoke.message.command] {
        try {
          auto result = std::apply(*shared, std::move(*values));
          detail::answer(resolver, result);
        } catch (const std::exception& e) {
          detail::job_failed(resolver, command, e.what());
        }
      });
    };
    return add(std::move(name), CommandMode::Sync, {detail::info_of(params)...}, std::move(run), describer(params...),
               &detail::fallible<Answer>);
  }

  // Hands a call to its command and reports true, or reports false (leaving
  // the call untouched) when no command has the name.
  bool dispatch(fw::Invoke& invoke) const;
  bool contains(std::string_view name) const;
  std::vector<CommandInfo> commands() const;
  // How each registered command describes itself to the catalogue.
  std::vector<bindings::CommandDescriber> describers() const;

 private:
  using ArgumentDescriber = std::function<void(bindings::CommandSignature&, bindings::TypeSet&)>;
  struct Entry {
    CommandInfo info;
    std::function<void(fw::Invoke&)> handler;
    ArgumentDescriber arguments;
    detail::ResultDescriber result;
  };
  CommandRegistration add(std::string name, CommandMode mode, std::vector<ParamInfo> params,
                          std::function<void(fw::Invoke&)> handler, ArgumentDescriber arguments,
                          detail::ResultDescriber result);

  template <class... P>
  static ArgumentDescriber describer(P... params) {
    return [params = std::make_tuple(params...)](bindings::CommandSignature& sig, bindings::TypeSet& set) {
      std::apply([&](const auto&... p) { (detail::describe_param(p, sig, set), ...); }, params);
    };
  }

  template <class F, class... P>
  static rt::Task<void> run_async(std::shared_ptr<std::pair<F, std::tuple<P...>>> shared, fw::Invoke invoke) {
    CallArgs args(invoke);
    auto taken = detail::take_all(args, shared->second);
    if (!taken) {
      invoke.resolver.reject(taken.error());
      co_return;
    }
    std::optional<std::string> fault;
    try {
      auto result = co_await std::apply(shared->first, std::move(*taken));
      detail::answer(invoke.resolver, result);
    } catch (const std::exception& e) {
      fault = e.what();
    }
    if (fault) detail::body_failed(invoke, *fault);
  }

  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace pq::app
