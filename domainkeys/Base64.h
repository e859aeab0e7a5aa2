// Base64 as DomainKeys uses it: decoding skips blanks and line folding inside the text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zuv::dk {

// Whether the "=" padding of a last partial group must be written. Signatures are read
// without it as Mail::DKIM reads them; key records keep the strict form.
enum class Base64Padding { Required, Optional };

// The bytes of `text`, or none when it holds another character, bad padding or a partial
// group (a last group of 2 or 3 characters is whole without its "=" when padding is Optional).
[[nodiscard]] std::optional<std::string> base64Decode(
    std::string_view text, Base64Padding padding = Base64Padding::Required);

// Length of the encoding of `n` bytes, without terminator.
size_t base64EncodedLength(size_t n);

// Writes the encoding of data[n] to out (base64EncodedLength(n) bytes, no terminator).
void base64Encode(const unsigned char* data, size_t n, char* out);

}  // namespace zuv::dk
