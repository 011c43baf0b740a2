// The one instance of a library's process state (its open handles, loaded libraries, queues):
// made on first use, by the first thread that asks, and never destroyed, so that calls made while
// the process exits (handles closed by static destructors, libraries freed at exit) still find it.
//
//   struct Modules { std::mutex lock; ... };
//   Modules& modules() { return plat::processState<Modules>(); }
#pragma once

namespace plat {

template <class T>
T& processState() {
  static T* state = new T();
  return *state;
}

}  // namespace plat
