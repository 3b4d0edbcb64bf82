/*
 * Runs registered commands against incoming calls and describes the same registrations to the
 * catalogue. Dispatch looks a call up by name, then either runs the body in place or spawns a
 * coroutine that shares ownership of the body. Both paths take the arguments first and pass the
 * answer text, or a failure text, to the call's resolver; an exception is logged and turned into a
 * rejection. The describers and the state check read the same table entries, so a registration has
 * to be complete before they are used.
 */
#include "ipc/dispatcher.hpp"

#include "core/log.hpp"
#include "core/panic.hpp"
#include "runtime/runtime.hpp"

namespace pq::ipc {

namespace detail {

// A parameter named user_id is looked up as userId. An absent optional member sets out to null and
// is no failure; take then yields an empty value.
std::optional<std::string> payload_member(CallArgs& args, std::string_view name, bool optional, const JsonValue*& out) {
  std::string key = camel_case_key(name);
  auto member = args.member(key);
  if (!member) return std::move(member).error();
  if (!*member && !optional) return args.missing(key);
  out = *member;
  return std::nullopt;
}

std::string invalid_argument(CallArgs& args, std::string_view name, std::string_view why) {
  return args.invalid(camel_case_key(name), why);
}

// A null result, also given when the call has no application handle, makes take refuse the call
// with state_not_managed. The caller casts the pointer back to the type it asked for, so the index
// must be that exact type.
void* find_state(CallArgs& args, std::type_index type) {
  const auto& app = args.invoke().message.app;
  return app ? app->states().find(type) : nullptr;
}

std::shared_ptr<void> find_shared_state(CallArgs& args, std::type_index type) {
  const auto& app = args.invoke().message.app;
  return app ? app->states().find_shared(type) : nullptr;
}

std::string state_not_managed(CallArgs& args, std::string_view name) {
  return fmt::format(
      "state not managed for field `{}` on command `{}`. You must call `.manage()` before "
      "using this command",
      camel_case_key(name), args.command());
}

fw::AppHandle calling_app(CallArgs& args) { return args.invoke().message.app; }

void body_failed(fw::Invoke& invoke, std::string_view what) {
  job_failed(invoke.resolver, invoke.message.command, what);
}

// The exception's text goes to the log only; the web side gets a general message naming the
// command.
void job_failed(const fw::Resolver& resolver, std::string_view command, std::string_view what) {
  log::error("ipc", "command {} failed: {}", command, what);
  resolver.reject(fmt::format("command {} ended without an answer", command));
}

// Moves the text out of a successful answer, so the answer is spent afterwards.
void settle(const fw::Resolver& resolver, AnswerText& answer) {
  if (!answer)
    resolver.reject(answer.error());
  else
    resolver.resolve_json(std::move(*answer));
}

// The error shape is a string for every command because answer_text turns each body's error type
// into text.
std::optional<bindings::CommandResult> fallible_result(bindings::TypeShape ok) {
  bindings::CommandResult r;
  r.form = bindings::CommandResult::Form::Fallible;
  r.ok = std::move(ok);
  r.error = bindings::TypeShape::of(bindings::PrimitiveKind::String);
  return r;
}

std::optional<bindings::CommandResult> value_result(bindings::TypeShape value) {
  bindings::CommandResult r;
  r.form = bindings::CommandResult::Form::Value;
  r.ok = std::move(value);
  return r;
}

}  // namespace detail

namespace {

using detail::settle;

void run_sync(detail::CommandBody& body, fw::Invoke& invoke) {
  CallArgs args(invoke);
  std::optional<AnswerText> answer;
  try {
    if (body.answers_later()) {
      // The offloaded job holds its own copy of the resolver and answers by itself, so settling
      // here as well would answer twice.
      body.call_later(args, invoke);
      return;
    }
    answer.emplace(body.call(args));
  } catch (const std::exception& e) {
    // A faulty body must not take the window down; the call still gets its
    // one answer.
    detail::body_failed(invoke, e.what());
    return;
  }
  // Kept outside the try, so that a throw while answering is not taken for a body failure and
  // answered again.
  settle(invoke.resolver, *answer);
}

// The body (and with it a lambda's captures) lives as long as its task.
rt::Task<void> run_async(std::shared_ptr<detail::CommandBody> body, fw::Invoke invoke) {
  // The call was passed by value and so lives in the coroutine frame, valid across the suspension
  // below.
  CallArgs args(invoke);
  std::optional<std::string> fault;
  try {
    std::optional<rt::Task<AnswerText>> task;
    if (auto e = body->start(args, task)) {
      invoke.resolver.reject(*e);
      co_return;
    }
    // The task is set here, since start either fills it or returns a failure text.
    AnswerText answer = co_await std::move(*task);
    settle(invoke.resolver, answer);
  } catch (const std::exception& e) {
    // Copied because the text may die with the exception when the handler ends.
    fault = e.what();
  }
  if (fault) detail::body_failed(invoke, *fault);
}

}  // namespace

CommandRegistration& CommandRegistration::no_result() {
  result_ = [](bindings::TypeSet&) -> std::optional<bindings::CommandResult> { return std::nullopt; };
  return *this;
}

CommandRegistration CommandTable::add(std::string name, CommandMode mode,
                                      std::initializer_list<detail::ParamSpec> params,
                                      std::unique_ptr<detail::CommandBody> body, detail::ResultDescriber result,
                                      const std::type_info* offload_state) {
  // Without this check emplace would silently keep the first entry and drop the second.
  if (entries_.contains(name)) panic(fmt::format("command {} is registered twice", name));
  CommandInfo info{name, mode, {}};
  for (const auto& p : params) {
    std::string key = p.kind == ParamKind::Payload ? camel_case_key(p.name) : std::string();
    info.params.push_back({std::string(p.name), std::move(key), p.kind, p.optional});
  }
  Entry entry{std::move(info),
              std::shared_ptr<detail::CommandBody>(std::move(body)),
              std::vector<detail::ParamSpec>(params),
              result,
              {},
              offload_state};
  auto placed = entries_.emplace(std::move(name), std::move(entry)).first;
  // The registration holds references into the map node; later insertions do not move nodes, so
  // they stay good while the entry exists.
  return CommandRegistration(placed->second.result, placed->second.doc);
}

std::vector<bindings::CommandDescriber> CommandTable::describers() const {
  std::vector<bindings::CommandDescriber> out;
  out.reserve(entries_.size());
  for (const auto& [name, entry] : entries_) {
    // The describer keeps this pointer, so the table must outlive it. The result form is read when
    // the describer runs, but the doc text is copied now.
    const Entry* e = &entry;
    out.push_back({name, entry.info.mode == CommandMode::Async, entry.doc,
                   [e](bindings::CommandSignature& sig, bindings::TypeSet& set) {
                     // Arguments are described before the result.
                     for (const auto& p : e->params)
                       if (p.kind == ParamKind::Payload) sig.arguments.push_back({p.name, p.shape(set)});
                     sig.result = e->result(set);
                   }});
  }
  return out;
}

std::vector<std::string> CommandTable::unmanaged_states(const fw::StateRegistry& states) const {
  std::vector<std::string> out;
  for (const auto& [name, entry] : entries_) {
    for (const auto& p : entry.params)
      if (p.kind == ParamKind::State && !states.find(std::type_index(*p.state)))
        out.push_back(fmt::format("{}: {}", name, p.name));
    // An offload's state is no parameter, so it is checked separately.
    if (entry.offload_state && !states.find(std::type_index(*entry.offload_state)))
      out.push_back(fmt::format("{}: offload", name));
  }
  return out;
}

void CommandTable::describe_types(bindings::TypeSet& set) const {
  for (auto* list : type_lists_) list(set);
}

bool CommandTable::dispatch(fw::Invoke& invoke) const {
  const std::string& name = invoke.message.command;
  if (name.size() < 6 || name.size() > 32) return false;
  auto it = entries_.find(name);
  if (it == entries_.end()) return false;
  const Entry& entry = it->second;
  if (entry.info.mode == CommandMode::Sync) {
    run_sync(*entry.body, invoke);
  } else {
    // Fetched before the call is moved into the coroutine; name also refers into the call and must
    // not be read after that move.
    auto& rt = invoke.message.app->runtime();
    rt.spawn(run_async(entry.body, std::move(invoke)), "command");
  }
  // True means the command took the call, even if it ends in a rejection.
  return true;
}

bool CommandTable::contains(std::string_view name) const { return entries_.contains(name); }

// Copies, sorted by name as the map is.
std::vector<CommandInfo> CommandTable::commands() const {
  std::vector<CommandInfo> out;
  for (const auto& [name, e] : entries_) out.push_back(e.info);
  return out;
}

}  // namespace pq::ipc
