#pragma once
#include "core/text.hpp"
// The program's command table: each command is registered once, with its
// name, whether it runs on the main thread (synchronous) or as its own task,
// its parameters in order and its body. The dispatcher takes the arguments
// from the call, runs the body and answers. The same registration describes
// the command for the catalogue: its payload arguments' types and its result
// (by default the body's answer-or-error; see CommandRegistration).
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "bindings/command_catalogue.hpp"
#include "bindings/describe.hpp"
#include "core/result.hpp"
#include "framework/app.hpp"
#include "framework/call_args.hpp"
#include "framework/payload.hpp"
#include "runtime/task.hpp"

namespace pq::ipc {

using fw::JsonArray;
using fw::JsonObject;
using fw::JsonValue;
using fw::RawJson;
using fw::read_value;
using fw::to_json;

enum class CommandMode { Sync, Async };

// The key of a payload argument: the camelCase form of a snake_case name.
using pq::camel_case_key;

}  // namespace pq::ipc

namespace pq::bindings {
// Raw answers carry no type of their own.
template <>
struct ShapeOf<fw::RawJson> {
  static TypeShape build(TypeSet&) { return TypeShape::any(); }
};
}  // namespace pq::bindings

namespace pq::ipc {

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
  using state_type = T;
  std::string_view name;
};
// A managed state registered shared, handed on as std::shared_ptr<T>.
template <class T>
struct SharedState {
  using value_type = std::shared_ptr<T>;
  using state_type = T;
  std::string_view name;
};
// The application handle of the calling webview.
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

// The text a command answers with: a JSON text, or the error text it rejects
// the call with.
using AnswerText = Result<std::string>;

namespace detail {

// Everything below that does not depend on a command's own types is compiled
// once, in dispatcher.cpp; a registration instantiates only the taking of its
// parameter list, the call of its body and, per answer type, the writing.

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// The payload member of a parameter: nullptr when it is absent and the
// parameter is optional; the failure text when the payload cannot be read or
// a required member is absent.
std::optional<std::string> payload_member(CallArgs& args, std::string_view name, bool optional, const JsonValue*& out);
std::string invalid_argument(CallArgs& args, std::string_view name, std::string_view why);
// The managed state registered under `type`, or nullptr.
void* find_state(CallArgs& args, std::type_index type);
std::shared_ptr<void> find_shared_state(CallArgs& args, std::type_index type);
std::string state_not_managed(CallArgs& args, std::string_view name);
fw::AppHandle calling_app(CallArgs& args);

template <class T>
std::optional<std::string> take(CallArgs& args, const Arg<T>& p, std::optional<T>& out) {
  const JsonValue* member = nullptr;
  if (auto e = payload_member(args, p.name, is_optional<T>::value, member)) return e;
  if (!member) {
    out.emplace();
    return std::nullopt;
  }
  T value{};
  if (auto e = read_value(*member, value)) return invalid_argument(args, p.name, *e);
  out.emplace(std::move(value));
  return std::nullopt;
}

template <class T>
std::optional<std::string> take(CallArgs& args, const State<T>& p, std::optional<std::reference_wrapper<T>>& out) {
  void* found = find_state(args, typeid(T));
  if (!found) return state_not_managed(args, p.name);
  out.emplace(*static_cast<T*>(found));
  return std::nullopt;
}

template <class T>
std::optional<std::string> take(CallArgs& args, const SharedState<T>& p, std::optional<std::shared_ptr<T>>& out) {
  std::shared_ptr<void> found = find_shared_state(args, typeid(T));
  if (!found) return state_not_managed(args, p.name);
  out.emplace(std::static_pointer_cast<T>(std::move(found)));
  return std::nullopt;
}

inline std::optional<std::string> take(CallArgs& args, const AppArg&, std::optional<fw::AppHandle>& out) {
  out.emplace(calling_app(args));
  return std::nullopt;
}

// Takes the parameters in order into `parts`; the first failure ends the
// taking.
template <class... P, class Parts>
std::optional<std::string> take_all(CallArgs& args, const std::tuple<P...>& params, Parts& parts) {
  std::optional<std::string> error;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)((!(error = take(args, std::get<I>(params), std::get<I>(parts)))) && ...);
  }
  (std::index_sequence_for<P...>{});
  return error;
}

// The catalogue shape of one type; one instance per type, not per command.
using ShapeDescriber = bindings::TypeShape (*)(bindings::TypeSet&);

// What the table keeps of a parameter: plain data, so a registration hands
// its list to one compiled routine.
struct ParamSpec {
  std::string_view name;
  ParamKind kind;
  bool optional = false;
  ShapeDescriber shape = nullptr;         // payload parameters only
  const std::type_info* state = nullptr;  // managed state parameters only
};

template <class P>
constexpr ParamSpec spec_of(const P& p) {
  using V = typename P::value_type;
  if constexpr (std::is_same_v<P, AppArg>)
    return {p.name, ParamKind::App};
  else if constexpr (std::is_same_v<P, Arg<V>>)
    return {p.name, ParamKind::Payload, is_optional<V>::value, &bindings::shape_of<V>};
  else
    return {p.name, ParamKind::State, false, nullptr, &typeid(typename P::state_type)};
}

// The text an error is shown as where a command answers. A body's error type
// other than a text brings its own error_text, found by argument-dependent
// lookup beside the type (api::Error's is in api/error.hpp); a text is itself.
inline const std::string& error_text(const std::string& e) { return e; }

// Body results: Result<R, E> or Result<void, E>, written as the answer's JSON
// text. The error becomes text here, and only here. The value is handed on
// as spent: an answer that holds its text already gives it up.
template <class R, class E>
AnswerText answer_text(Result<R, E>& result) {
  if (!result) return err(std::string(error_text(result.error())));
  if constexpr (std::is_void_v<R>)
    return std::string("null");
  else
    return to_json(std::move(*result));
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
struct task_value {};
template <class T, class X>
struct task_value<boost::asio::awaitable<T, X>> {
  using type = T;
};

// An asynchronous body's task, awaited and written as its answer text: one
// coroutine per answer type, shared by every command that answers with it. A
// member of a class template, so that its frame shares the linkage of the
// answer's own types.
template <class Answer>
struct AnswerOfTask {
  static rt::Task<AnswerText> run(rt::Task<Answer> task) {
    auto result = co_await std::move(task);
    co_return answer_text(result);
  }
};

// A registered body, its parameter list taken away from the types.
class CommandBody {
 public:
  virtual ~CommandBody() = default;
  // Synchronous commands: takes the arguments and runs the body.
  virtual AnswerText call(CallArgs&) { return err(std::string()); }
  // Asynchronous commands: takes the arguments and makes the body's task
  // (not started), or answers the failure text.
  virtual std::optional<std::string> start(CallArgs&, std::optional<rt::Task<AnswerText>>&) { return std::string(); }
  // Synchronous commands whose body runs elsewhere: takes the arguments in
  // the dispatch and answers the call when the body has run.
  virtual bool answers_later() const { return false; }
  virtual void call_later(CallArgs&, fw::Invoke&) {}
};

// Calls `body` with the taken parameters, each handed on as spent.
template <class F, class... V, std::size_t... I>
decltype(auto) invoke_with(F& body, std::tuple<std::optional<V>...>& parts, std::index_sequence<I...>) {
  return std::invoke(body, std::move(*std::get<I>(parts))...);
}

template <class F, class... P>
class TypedBody final : public CommandBody {
 public:
  TypedBody(F body, std::tuple<P...> params) : body_(std::move(body)), params_(std::move(params)) {}

  AnswerText call(CallArgs& args) override {
    if constexpr (is_sync) {
      Parts parts;
      if (auto e = take_all(args, params_, parts)) return err(std::move(*e));
      auto result = invoke_body(parts);
      return answer_text(result);
    } else {
      return err(std::string());
    }
  }

  std::optional<std::string> start(CallArgs& args, std::optional<rt::Task<AnswerText>>& task) override {
    if constexpr (is_sync) {
      return std::string();
    } else {
      Parts parts;
      if (auto e = take_all(args, params_, parts)) return e;
      task.emplace(AnswerOfTask<typename task_value<Returned>::type>::run(invoke_body(parts)));
      return std::nullopt;
    }
  }

 private:
  using Parts = std::tuple<std::optional<typename P::value_type>...>;
  using Returned = std::invoke_result_t<F&, typename P::value_type...>;
  static constexpr bool is_sync = !requires { typename task_value<Returned>::type; };

  Returned invoke_body(Parts& parts) { return invoke_with(body_, parts, std::index_sequence_for<P...>{}); }

  F body_;
  std::tuple<P...> params_;
};

// Logs a body that failed with an exception and answers the call the way a
// call dropped without an answer is answered.
void body_failed(fw::Invoke& invoke, std::string_view what);
void job_failed(const fw::Resolver& resolver, std::string_view command, std::string_view what);
// Resolves the call with the answer text or rejects it with the error.
void settle(const fw::Resolver& resolver, AnswerText& answer);

// Where a synchronous command's body runs when it must not hold the main
// thread: gets the call and a job that runs the body and answers. An offload
// that runs on a managed state (a serial line of jobs, say) is made with
// offload_on<S> and names the state, so the table checks it as it checks a
// command's State<T>.
struct Offload {
  using Run = std::function<void(fw::Invoke&, std::function<void()>)>;
  Offload() = default;
  template <class F>
  requires std::is_invocable_v<F&, fw::Invoke&, std::function<void()>> Offload(F run)
      : run(std::move(run)) {}  // NOLINT(google-explicit-constructor): a plain offload is its function

  Run run;
  const std::type_info* state = nullptr;  // the managed state `run` is handed, when it takes one
};

template <class F, class... P>
class OffloadedBody final : public CommandBody {
 public:
  OffloadedBody(F body, Offload offload, std::tuple<P...> params)
      : body_(std::make_shared<F>(std::move(body))), offload_(std::move(offload)), params_(std::move(params)) {}

  bool answers_later() const override { return true; }

  void call_later(CallArgs& args, fw::Invoke& invoke) override {
    auto parts = std::make_shared<Parts>();
    if (auto e = take_all(args, params_, *parts)) {
      invoke.resolver.reject(std::move(*e));
      return;
    }
    offload_.run(invoke, [body = body_, parts, resolver = invoke.resolver, command = invoke.message.command] {
      try {
        auto result = invoke_with(*body, *parts, std::index_sequence_for<P...>{});
        AnswerText answer = answer_text(result);
        settle(resolver, answer);
      } catch (const std::exception& e) {
        job_failed(resolver, command, e.what());
      }
    });
  }

 private:
  using Parts = std::tuple<std::optional<typename P::value_type>...>;
  std::shared_ptr<F> body_;
  Offload offload_;
  std::tuple<P...> params_;
};

// Answer-or-error with the body's success value (nothing for a Status).
std::optional<bindings::CommandResult> fallible_result(bindings::TypeShape ok);
template <class Answer>
std::optional<bindings::CommandResult> fallible(bindings::TypeSet& set) {
  return fallible_result(bindings::shape_of<typename answer_of<Answer>::type>(set));
}
std::optional<bindings::CommandResult> value_result(bindings::TypeShape value);

using ResultDescriber = std::optional<bindings::CommandResult> (*)(bindings::TypeSet&);

}  // namespace detail

// What add_sync / add_async hand back, to give the command its doc text and
// to state a result form other than answer-or-error:
//   table.add_async("sync_x", body, ...).doc(" Reads x again from the backend.");
//   table.add_sync("take_x", body, ...).answers<std::optional<X>>();
//   table.add_sync("write_x", body, ...).no_result();
class CommandRegistration {
 public:
  CommandRegistration(detail::ResultDescriber& result, std::string_view& doc) : result_(result), doc_(doc) {}
  // The command's doc text in the catalogue and over its web binding: each
  // line as written after the comment marker, lines joined by line feeds. It
  // must outlive the table (a literal).
  CommandRegistration& doc(std::string_view text) {
    doc_ = text;
    return *this;
  }
  // The command cannot fail: the web interface gets the value itself.
  template <class T>
  CommandRegistration& answers() {
    result_ = [](bindings::TypeSet& set) { return detail::value_result(bindings::shape_of<T>(set)); };
    return *this;
  }
  // The command declares no result at all.
  CommandRegistration& no_result();

 private:
  detail::ResultDescriber& result_;
  std::string_view& doc_;
};

class CommandTable {
 public:
  // `body` takes the parameters' values and returns Result<R> or Status.
  template <class F, class... P>
  CommandRegistration add_sync(std::string name, F body, P... params) {
    using Answer = std::invoke_result_t<F&, typename P::value_type...>;
    return add(std::move(name), CommandMode::Sync, {detail::spec_of(params)...},
               std::unique_ptr<detail::CommandBody>(
                   new detail::TypedBody<F, P...>(std::move(body), std::make_tuple(params...))),
               &detail::fallible<Answer>);
  }

  // `body` takes the parameters' values and returns rt::Task<Result<R>> or
  // rt::Task<Status>. The arguments are taken inside the task.
  template <class F, class... P>
  CommandRegistration add_async(std::string name, F body, P... params) {
    using Answer = typename detail::task_value<std::invoke_result_t<F&, typename P::value_type...>>::type;
    return add(std::move(name), CommandMode::Async, {detail::spec_of(params)...},
               std::unique_ptr<detail::CommandBody>(
                   new detail::TypedBody<F, P...>(std::move(body), std::make_tuple(params...))),
               &detail::fallible<Answer>);
  }

  using Offload = detail::Offload;

  // A synchronous command (so marked in the catalogue) whose body may block,
  // as key derivation and the credential store do: the arguments are taken
  // in the dispatch as for add_sync, then the body runs wherever `offload`
  // puts it and the call is answered when it returns.
  template <class F, class... P>
  CommandRegistration add_sync_offloaded(std::string name, Offload offload, F body, P... params) {
    using Answer = std::invoke_result_t<F&, typename P::value_type...>;
    const std::type_info* offload_state = offload.state;
    return add(std::move(name), CommandMode::Sync, {detail::spec_of(params)...},
               std::unique_ptr<detail::CommandBody>(
                   new detail::OffloadedBody<F, P...>(std::move(body), std::move(offload), std::make_tuple(params...))),
               &detail::fallible<Answer>, offload_state);
  }

  // An offload that runs on the managed state S: `run(S&, invoke, job)`.
  template <class S, class F>
  static Offload offload_on(F run) {
    Offload offload([run = std::move(run)](fw::Invoke& invoke, std::function<void()> job) {
      run(invoke.message.app->states().template get<S>(), invoke, std::move(job));
    });
    offload.state = &typeid(S);
    return offload;
  }

  // Named types that belong with the feature's commands although no
  // command's arguments or result name them (request bodies the commands
  // write to the backend): the catalogue enters them with the commands, so
  // the web interface's types hold them too.
  //   table.add_types<SetActiveBody, ReorderBody>();
  template <class... Ts>
  void add_types() {
    type_lists_.push_back([](bindings::TypeSet& set) { (bindings::shape_of<Ts>(set), ...); });
  }
  // Enters the types given to add_types into `set`, in registration order.
  void describe_types(bindings::TypeSet& set) const;

  // Hands a call to its command and reports true, or reports false (leaving
  // the call untouched) when no command has the name.
  bool dispatch(fw::Invoke& invoke) const;
  bool contains(std::string_view name) const;
  std::vector<CommandInfo> commands() const;
  // The managed states the commands take that `states` does not hold, as
  // "command: parameter" (an offload's state as "command: offload"): none in
  // an assembled program.
  std::vector<std::string> unmanaged_states(const fw::StateRegistry& states) const;
  // How each registered command describes itself to the catalogue.
  std::vector<bindings::CommandDescriber> describers() const;

 private:
  struct Entry {
    CommandInfo info;
    std::shared_ptr<detail::CommandBody> body;
    std::vector<detail::ParamSpec> params;
    detail::ResultDescriber result;
    std::string_view doc;
    const std::type_info* offload_state = nullptr;  // the managed state its offload runs on
  };
  CommandRegistration add(std::string name, CommandMode mode, std::initializer_list<detail::ParamSpec> params,
                          std::unique_ptr<detail::CommandBody> body, detail::ResultDescriber result,
                          const std::type_info* offload_state = nullptr);

  std::map<std::string, Entry, std::less<>> entries_;
  std::vector<void (*)(bindings::TypeSet&)> type_lists_;
};

}  // namespace pq::ipc
