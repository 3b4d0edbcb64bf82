#pragma once
// Managed state: one object per type for the whole process, looked up by type.
// Every managed type names itself with `static constexpr std::string_view
// kTypeName`, the full name that the fatal texts show.

#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <typeindex>

#include "core/panic.hpp"

namespace pq::fw {

class StateRegistry {
 public:
  // Registers `value`; a second registration of the type is fatal.
  template <class T>
  void manage(T value) {
    manage_shared<T>(std::make_shared<T>(std::move(value)));
  }
  // Registers a reference-counted state so that tasks can hold it beyond a call.
  template <class T>
  void manage_shared(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = states_.try_emplace(std::type_index(typeid(T)), std::move(value));
    if (!inserted) already_managed(T::kTypeName);
  }
  // The state of type T; fatal when it was never registered.
  template <class T>
  T& get() const {
    T* found = try_get<T>();
    if (!found) not_managed(T::kTypeName);
    return *found;
  }
  template <class T>
  std::shared_ptr<T> get_shared() const {
    get<T>();
    std::lock_guard lock(mutex_);
    return std::static_pointer_cast<T>(states_.at(std::type_index(typeid(T))));
  }
  template <class T>
  T* try_get() const {
    return static_cast<T*>(find(typeid(T)));
  }
  // The state registered under `type`, nullptr when there is none.
  void* find(std::type_index type) const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(type);
    return it == states_.end() ? nullptr : it->second.get();
  }
  std::shared_ptr<void> find_shared(std::type_index type) const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(type);
    return it == states_.end() ? nullptr : it->second;
  }

 private:
  [[noreturn]] static void already_managed(std::string_view type_name);
  [[noreturn]] static void not_managed(std::string_view type_name);

  mutable std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace pq::fw
