#include "setup/ops/ServerFolderFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "setup/ops/WizardLog.h"

namespace {

// The components of a path, without the empty ones and ".", which name no other folder.
std::vector<std::string> componentsOf(const std::string& path) {
  std::vector<std::string> parts;
  for (std::size_t at = 0; at <= path.size();) {
    std::size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(at, slash - at);
    if (!part.empty() && part != ".") parts.push_back(part);
    at = slash + 1;
  }
  return parts;
}

// Opens the folder that holds the file of `path`, folder by folder from `serverFolder`,
// none of them through a link; `name` gets the file's name in it. -1, with the reason in
// `reason`, when the path is not inside the server's folder or a folder cannot be opened.
int openHoldingFolder(const std::string& path, const std::string& serverFolder, std::string& name,
                      std::string& reason) {
  std::vector<std::string> inside;
  reason = ServerFolderFile::refusalOf(path, serverFolder, inside);
  if (!reason.empty()) return -1;
  int fd = ::open(serverFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    reason = "the server's folder " + serverFolder + ": " + std::strerror(errno);
    return -1;
  }
  std::string walked = serverFolder;
  while (!walked.empty() && walked.back() == '/') walked.pop_back();
  for (std::size_t i = 0; i + 1 < inside.size(); ++i) {
    walked += "/" + inside[i];
    int next = ::openat(fd, inside[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      int error = errno;
      struct stat info {};
      if (::fstatat(fd, inside[i].c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        reason = walked + (S_ISLNK(info.st_mode) ? " is a symbolic link" : " is not a folder");
      } else {
        reason = walked + ": " + std::strerror(error);
      }
      ::close(fd);
      return -1;
    }
    ::close(fd);
    fd = next;
  }
  name = inside.back();
  return fd;
}

}  // namespace

std::string ServerFolderFile::refusalOf(const std::string& path, const std::string& serverFolder,
                                        std::vector<std::string>& inside) {
  inside.clear();
  if (path.empty() || path[0] != '/') return "it is not an absolute path";
  std::vector<std::string> parts = componentsOf(path);
  if (std::find(parts.begin(), parts.end(), "..") != parts.end()) return "its path holds '..'";
  std::vector<std::string> base = componentsOf(serverFolder);
  if (parts.size() <= base.size() || !std::equal(base.begin(), base.end(), parts.begin())) {
    return "it is not inside the server's folder " + serverFolder;
  }
  inside.assign(parts.begin() + static_cast<std::ptrdiff_t>(base.size()), parts.end());
  return {};
}

ServerFolderFile::ServerFolderFile(const std::string& path, const std::string& serverFolder,
                                   bool quiet)
    : path(path), folder(openHoldingFolder(path, serverFolder, name, reason)) {
  if (!found() && !quiet) refuse(reason);
}

void ServerFolderFile::refuse(const std::string& reason) const {
  logWizardError("Unable to replace %s: %s", path.c_str(), reason.c_str());
}
