/*
 * Formats the labels benchmark lines begin with; for example clientsText(8) gives " 8 clients at
 * once:" padded to 20 characters.
 */
#include "support/BenchWords.h"

namespace zuv::test {

std::string clientsText(int clients) {
  std::string text = clients == 1 ? std::string("1 client at a time")
                                  : std::to_string(clients) + " clients at once";
  if (clients < 10) text.insert(0, " ");
  text += ':';
  text.resize(20, ' ');
  return text;
}

std::string failuresText(long failures) {
  return failures == 0 ? std::string() : " (" + std::to_string(failures) + " requests failed)";
}

}  // namespace zuv::test
