/*
 * Keeps the registered commands by name in `entries_` and serves two uses of them. For calls,
 * dispatch finds the entry and runs its handler; for the typed catalogue, describers hands out
 * callbacks that read the same entries. add is the way in and refuses duplicates, and job_failed
 * turns a failed command into a rejected answer.
 */
#include "app/dispatcher.hpp"

#include "core/log.hpp"
#include "core/panic.hpp"

namespace pq::app {

void detail::body_failed(fw::Invoke& invoke, std::string_view what) {
  job_failed(invoke.resolver, invoke.message.command, what);
}

// The reason goes to the log only; the caller is told just that the command ended without an
// answer.
void detail::job_failed(const fw::Resolver& resolver, std::string_view command, std::string_view what) {
  log::error("ipc", "command {} failed: {}", command, what);
  resolver.reject(fmt::format("command {} ended without an answer", command));
}

CommandRegistration CommandTable::add(std::string name, CommandMode mode, std::vector<ParamInfo> params,
                                      std::function<void(fw::Invoke&)> handler, ArgumentDescriber arguments,
                                      detail::ResultDescriber result) {
  if (entries_.contains(name)) panic(fmt::format("command {} is registered twice", name));
  // `name` is copied here because it is moved into the map key on the next line.
  Entry entry{{name, mode, std::move(params)}, std::move(handler), std::move(arguments), result};
  auto placed = entries_.emplace(std::move(name), std::move(entry)).first;
  // Passes the stored entry's result describer, not the local one, so that calls chained after a
  // registration can work on the table's entry.
  return CommandRegistration(placed->second.result);
}

// The callbacks hold pointers to the table's entries, so the table must outlive them.
std::vector<bindings::CommandDescriber> CommandTable::describers() const {
  std::vector<bindings::CommandDescriber> out;
  out.reserve(entries_.size());
  for (const auto& [name, entry] : entries_) {
    const Entry* e = &entry;
    out.push_back(
        {name, entry.info.mode == CommandMode::Async, [e](bindings::CommandSignature& sig, bindings::TypeSet& set) {
           // Arguments are described before the result.
           e->arguments(sig, set);
           sig.result = e->result(set);
         }});
  }
  return out;
}

bool CommandTable::dispatch(fw::Invoke& invoke) const {
  const std::string& name = invoke.message.command;
  // A command's name must have 6 to 32 characters to be reachable; add does not check this, and
  // any other length is answered as unknown.
  if (name.size() < 6 || name.size() > 32) return false;
  auto it = entries_.find(name);
  if (it == entries_.end()) return false;
  it->second.handler(invoke);
  // True means that a handler was run, not that the command succeeded.
  return true;
}

bool CommandTable::contains(std::string_view name) const { return entries_.contains(name); }

std::vector<CommandInfo> CommandTable::commands() const {
  std::vector<CommandInfo> out;
  for (const auto& [name, e] : entries_) out.push_back(e.info);
  return out;
}

}  // namespace pq::app
