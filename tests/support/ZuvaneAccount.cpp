/*
 * Reuses a host user "zuvane" when there is one; otherwise picks the first id from 4711 upward
 * that is free as both uid and gid, appends entries to copies of /etc/passwd and /etc/group in
 * `dir`, and bind-mounts the copies over the originals.
 */
#include "support/ZuvaneAccount.h"

#include <grp.h>
#include <pwd.h>

#include <cerrno>
#include <cstring>

#include "support/PrivateNamespace.h"
#include "support/TestFiles.h"

namespace zuv::test {

std::string addZuvaneAccount(const std::string& dir, ZuvaneAccount& account) {
  if (const passwd* existing = ::getpwnam("zuvane")) {
    account.uid = existing->pw_uid;
    account.gid = existing->pw_gid;
    return {};
  }
  unsigned id = 4711;
  while (::getpwuid(id) != nullptr || ::getgrgid(id) != nullptr) ++id;
  std::string accounts = readFile("/etc/passwd");
  std::string group = readFile("/etc/group");
  // Without a final newline the new entry would be glued onto the last line.
  if (!accounts.empty() && accounts.back() != '\n') accounts += '\n';
  if (!group.empty() && group.back() != '\n') group += '\n';
  accounts += "zuvane:x:" + std::to_string(id) + ":" + std::to_string(id) +
              ":Zuvane mail server:/var/opt/zuvane:/usr/sbin/nologin\n";
  // A host group already named zuvane is left as it is.
  if (::getgrnam("zuvane") == nullptr) group += "zuvane:x:" + std::to_string(id) + ":\n";
  if (!writeFile(dir + "/passwd", accounts) || !writeFile(dir + "/group", group)) {
    return "account copies in " + dir + ": " + std::strerror(errno);
  }
  std::string error = bindMount(dir + "/passwd", "/etc/passwd");
  if (error.empty()) error = bindMount(dir + "/group", "/etc/group");
  // The ids are set even when a bind mount failed.
  account.uid = id;
  account.gid = id;
  return error;
}

}  // namespace zuv::test
