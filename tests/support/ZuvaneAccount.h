// The user and group "zuvane" that the daemons and the wizard run as, for tests inside a
// private mount namespace: copies of /etc/passwd and /etc/group with both added are
// bind-mounted over the originals, so the host's account files never change.
#pragma once

#include <string>

namespace zuv::test {

struct ZuvaneAccount {
  unsigned uid = 0;
  unsigned gid = 0;
};

// Makes sure user and group "zuvane" exist (the host's, when it has them), writing the
// account copies into the existing folder `dir`. "" and their ids in `account`, or the
// reason it failed.
std::string addZuvaneAccount(const std::string& dir, ZuvaneAccount& account);

}  // namespace zuv::test
