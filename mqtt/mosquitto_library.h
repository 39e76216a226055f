#pragma once

namespace mqtt {

// libmosquitto's process-wide set-up, held while any client lives: the first holder loads the
// library (see MosquittoFunctions) and initialises it, the last one gone cleans it up. A library
// that cannot be loaded is told once on standard error, and no client is made.
class MosquittoLibrary {
 public:
  MosquittoLibrary();
  ~MosquittoLibrary();
  MosquittoLibrary(const MosquittoLibrary&) = delete;
  MosquittoLibrary& operator=(const MosquittoLibrary&) = delete;

  // Whether the library's functions are there to call (through Mosquitto()).
  bool Loaded() const { return m_loaded; }

 private:
  bool m_loaded = false;
};

}  // namespace mqtt
