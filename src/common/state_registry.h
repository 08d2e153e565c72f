// The application's states: one shared instance per type, registered by the setup routine and
// reached by type from commands and threads (`registry.state<NotesStore>()`). Registering a
// type twice keeps the first instance, as a shell's managed state does.
#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>

namespace tessaly {

class StateRegistry {
public:
  // False when a state of this type is already registered (the new one is dropped).
  template <class T> bool manage(std::shared_ptr<T> state) {
    std::unique_lock lock(mutex_);
    return states_.try_emplace(std::type_index(typeid(T)), std::move(state)).second;
  }

  template <class T, class... Args> bool emplace(Args &&...args) {
    return manage(std::make_shared<T>(std::forward<Args>(args)...));
  }

  // Null when no state of this type is registered.
  template <class T> std::shared_ptr<T> try_state() const {
    std::shared_lock lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  // A state that must exist; its absence is a fault of the start-up order.
  template <class T> T &state() const {
    std::shared_ptr<T> found = try_state<T>();
    if (!found) throw std::logic_error(std::string("state not registered: ") + typeid(T).name());
    return *found;
  }

private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

} // namespace tessaly
