// SHA-256 of a stream of bytes, from the platform's own implementation
// (OpenSSL's libcrypto on Linux, which uses the processor's SHA
// instructions; CNG on Windows).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace kestrane {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // False when the platform's hash could not be set up (no memory); the
  // digest is then empty.
  bool Ok() const;

  void Update(const void* data, std::size_t size);
  // The digest as 64 lowercase hexadecimal digits; the object is spent.
  std::string HexDigest();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kestrane
