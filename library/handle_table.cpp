// Keys of native library objects. A hash map from key to {kind, pointer}; the next key only
// ever grows, so a retired key is never given out again.
#include "handle_table.h"

#include <new>
#include <unordered_map>

namespace {

struct handle_entry {
  handle_kind kind;
  void* object;
};

// Never destroyed: objects a program leaves open at halt stay reachable through it until the
// process is gone, and no exit-time destructor races a library call still using a key.
std::unordered_map<int32_t, handle_entry>& live_handles() {
  static auto* table = new std::unordered_map<int32_t, handle_entry>;
  return *table;
}

int32_t last_key = 0;  // the last key given out; INT32_MAX when none is left

}  // namespace

int32_t handle_add(handle_kind kind, void* p) {
  if (!p || last_key == INT32_MAX) return 0;
  try {
    live_handles().emplace(last_key + 1, handle_entry{kind, p});
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return ++last_key;
}

void* handle_get(handle_kind kind, int32_t key) {
  auto& table = live_handles();
  auto it = table.find(key);
  return it != table.end() && it->second.kind == kind ? it->second.object : nullptr;
}

void* handle_retire(handle_kind kind, int32_t key) {
  auto& table = live_handles();
  auto it = table.find(key);
  if (it == table.end() || it->second.kind != kind) return nullptr;
  void* object = it->second.object;
  table.erase(it);
  return object;
}
