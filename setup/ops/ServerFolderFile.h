// A file that the mail server names (its filters file) and that the wizard, as root,
// rewrites and gives to the server's user: taken only when it lies inside the server's
// folder. Its path must not climb out with "..", and no folder below the server's folder
// on the way to it may be a symbolic link; the folders are opened one by one without
// following links, so a link planted among them is seen. Refusals are logged (identity
// "WIZARD"), naming the path and why.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "setup/ops/Descriptor.h"

class ServerFolderFile {
 public:
  // Walks the absolute `path` from the folder `serverFolder` down to the folder that
  // holds the file (the file itself is not opened). A refusal is logged; found() then
  // answers false.
  ServerFolderFile(const std::string& path, const std::string& serverFolder);

  ServerFolderFile(const ServerFolderFile&) = delete;
  ServerFolderFile& operator=(const ServerFolderFile&) = delete;

  // True when the path leads to a name in a folder inside the server's folder.
  [[nodiscard]] bool found() const { return folder.get() >= 0; }

  // Why the absolute `path` names nothing inside `serverFolder` by its text alone (it
  // climbs with "..", or lies elsewhere); "" when it does, and then `inside` gets its
  // components below the folder ("." and empty ones left out), the file's name last.
  static std::string refusalOf(const std::string& path, const std::string& serverFolder,
                               std::vector<std::string>& inside);

  // True when `original` is the file under the name in that folder, with no other name
  // (a hard link would let a file from elsewhere be read out), and `temporary` is the
  // file beside it whose name is the file's name followed by `temporarySuffix`: so the
  // files opened by path are those walked to, whatever was swapped in since, and the
  // rename of the one over the other stays in that folder. Otherwise the reason is
  // logged and the answer false.
  [[nodiscard]] bool holds(FILE* original, FILE* temporary,
                           const std::string& temporarySuffix) const;

 private:
  // Logs "Unable to replace <path>: <reason>".
  void refuse(const std::string& reason) const;

  std::string path;
  std::string name;    // the file's name in `folder`
  std::string reason;  // why the path was refused
  Descriptor folder;   // the folder that holds the file; -1 when refused
};
