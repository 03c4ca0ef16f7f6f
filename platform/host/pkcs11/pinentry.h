// Asking the user for a token's PIN through pinentry, over the Assuan protocol: the program that
// ZEMRIK_PINENTRY names, else `pinentry` on PATH. The PIN lives only in a Secret, which wipes it.
#pragma once

#include <cstddef>
#include <string>

namespace zmr_token {

// A fixed buffer for a PIN; wiped when it goes, never copied.
class Secret {
 public:
  static constexpr size_t kCapacity = 256;
  Secret() = default;
  ~Secret() { Wipe(); }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  void Wipe();
  bool Append(char c);
  unsigned char* data() { return reinterpret_cast<unsigned char*>(bytes_); }
  size_t size() const { return size_; }

 private:
  char bytes_[kCapacity] = {};
  size_t size_ = 0;
};

enum class PinAnswer { kGiven, kCancelled, kUnavailable };

struct PinPrompt {
  std::string description;  // what to enter and why, with any warning
  std::string error;        // shown as pinentry's error line; empty for none
};

// Runs pinentry once. kUnavailable when it cannot be started or breaks the protocol.
PinAnswer AskPin(const PinPrompt& prompt, Secret* pin);

}  // namespace zmr_token
