#pragma once

namespace mqtt {

// libmosquitto's process-wide set-up, held while any client lives: the first holder initialises
// the library, the last one gone cleans it up.
class MosquittoLibrary {
 public:
  MosquittoLibrary();
  ~MosquittoLibrary();
  MosquittoLibrary(const MosquittoLibrary&) = delete;
  MosquittoLibrary& operator=(const MosquittoLibrary&) = delete;
};

}  // namespace mqtt
