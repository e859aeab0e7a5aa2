// Words the benchmark programs print their figures with, so that every program says the
// same things the same way.
#pragma once

#include <string>

namespace zuv::test {

// "1 client at a time:", " 8 clients at once:" or "64 clients at once:", padded to one
// width, to begin a line of figures.
std::string clientsText(int clients);

// " (N requests failed)", or nothing when none failed.
std::string failuresText(long failures);

}  // namespace zuv::test
