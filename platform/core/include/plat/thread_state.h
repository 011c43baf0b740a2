// The calling thread's instance of a library's thread state (its caches, its connections): made
// on first use and destroyed when the thread ends. For the main thread that happens as soon as
// exit() begins, before the exit handlers and the static destructors run; a call made after that
// (a message posted from a static destructor) gets null instead of the destroyed object and does
// its work without the state.
//
//   struct Caches { std::unordered_map<uint32_t, Connection> connections; };
//   if (Caches* c = plat::threadState<Caches>()) ...  // else: work without the caches
#pragma once

namespace plat {

// The calling thread's T; null once the thread's instance was destroyed.
template <class T>
T* threadState() {
  // Has no destructor of its own, so it can still be read once the holder's has run.
  thread_local bool gone = false;
  struct Holder {
    T value{};
    // Set before the value itself is destroyed, so that what its destructor calls sees null too.
    ~Holder() { gone = true; }
  };
  if (gone)
    return nullptr;
  thread_local Holder holder;
  return &holder.value;
}

}  // namespace plat
