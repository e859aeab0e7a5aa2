// Holder of a heap text copy that may be a password: frees it on scope exit after
// wiping its bytes, so no clear text is left behind in freed memory. Terminal layer.
#pragma once

#include <cstddef>

class SecretText {
 public:
  // Takes ownership of `text` (from malloc or new[]-free getText copies; freed with free).
  explicit SecretText(char* text) : text_(text) {}
  ~SecretText();
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;

  // The text, never null ("" when none was given).
  const char* get() const { return text_ != nullptr ? text_ : ""; }

 private:
  char* text_;
};

// Copies at most `maxChars` characters of `source` into `target` (maxChars + 1 bytes),
// wiping the rest of `target`.
void copySecret(char* target, const char* source, std::size_t maxChars);

class TextField;

// Overwrites the whole text buffer of a password `field` of `maxChars` characters, so
// that no typed password is left in memory the field gives back when it is deleted.
void wipeField(TextField* field, int maxChars);

// Wipes `size` bytes at `data`; the compiler may not drop it.
void wipeSecret(void* data, std::size_t size);
