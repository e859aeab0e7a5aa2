// Decodes arbitrary text with arbitrary capacities, and checks that encoding then
// decoding gives back the input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "framework/Utils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  int capacity = data[0];
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  text = text.c_str();  // the functions take NUL-terminated text

  std::vector<char> out(static_cast<size_t>(capacity) + 1, 'X');
  int written = capacity;
  int result = Utils::decodeLine(text.c_str(), out.data(), written);
  if (result != 0 && result != 1) abort();
  if (written < 0 || (capacity > 0 && written >= capacity)) abort();
  if (out[static_cast<size_t>(capacity)] != 'X') abort();  // nothing beyond the capacity
  if (result == 0 && written > static_cast<int>(text.size())) abort();

  std::vector<char> encoded(text.size() * 3 + 8);
  int encodedSize = static_cast<int>(encoded.size());
  if (Utils::encodeLine(text.c_str(), encoded.data(), encodedSize) != 0) abort();
  std::vector<char> decoded(text.size() + 8);
  int decodedSize = static_cast<int>(decoded.size());
  if (Utils::decodeLine(encoded.data(), decoded.data(), decodedSize) != 0) abort();
  if (std::string(decoded.data(), static_cast<size_t>(decodedSize)) != text) abort();
  return 0;
}
