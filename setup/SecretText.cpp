/*
 * Keeps password bytes from outliving their use: the holder wipes its text before freeing it,
 * copySecret clears the whole target first, and wipeField overwrites a field's buffer with spaces
 * before emptying it.
 */
#include "setup/SecretText.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "tui/TextField.h"

SecretText::~SecretText() {
  if (text_ != nullptr) {
    wipeSecret(text_, std::strlen(text_));
    std::free(text_);
  }
}

void copySecret(char* target, const char* source, std::size_t maxChars) {
  std::size_t length = std::strlen(source);
  if (length > maxChars) length = maxChars;
  // Clearing all maxChars + 1 bytes first leaves the copy zero-terminated.
  wipeSecret(target, maxChars + 1);
  std::memcpy(target, source, length);
}

void wipeField(TextField* field, int maxChars) {
  if (field == nullptr) return;
  field->setText(std::string(static_cast<std::size_t>(maxChars), ' ').c_str());
  field->setText("");
}

void wipeSecret(void* data, std::size_t size) { explicit_bzero(data, size); }
