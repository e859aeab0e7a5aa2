// A file inside the mail server's folder that the wizard, as root, replaces (the server's
// configuration file, the filters file the server names), found by walking its folders
// from the server's folder down, each opened without following a link: the path must not
// climb out with "..", and a link planted among those folders is seen and refused. The
// folder that holds the file stays open, and everything done to the file afterwards is
// done relative to it (ScratchFile), so that no part of the path is resolved a second
// time. Refusals are logged (identity "WIZARD"), naming the path and why.
#pragma once

#include <string>
#include <vector>

#include "setup/ops/Descriptor.h"

class ServerFolderFile {
 public:
  // Walks the absolute `path` from the folder `serverFolder` down to the folder that
  // holds the file (the file itself is not opened). A refusal is logged unless `quiet`
  // (refusal() then tells it); found() then answers false.
  ServerFolderFile(const std::string& path, const std::string& serverFolder, bool quiet = false);

  ServerFolderFile(const ServerFolderFile&) = delete;
  ServerFolderFile& operator=(const ServerFolderFile&) = delete;

  // True when the path leads to a name in a folder inside the server's folder.
  [[nodiscard]] bool found() const { return folder.get() >= 0; }
  // The open folder that holds the file (-1 when refused), still owned by this object.
  int folderDescriptor() const { return folder.get(); }
  // The file's name in that folder, and the path as given.
  const std::string& fileName() const { return name; }
  const std::string& filePath() const { return path; }
  // Why the path was refused ("" when it was not).
  const std::string& refusal() const { return reason; }

  // Why the absolute `path` names nothing inside `serverFolder` by its text alone (it
  // climbs with "..", or lies elsewhere); "" when it does, and then `inside` gets its
  // components below the folder ("." and empty ones left out), the file's name last.
  static std::string refusalOf(const std::string& path, const std::string& serverFolder,
                               std::vector<std::string>& inside);

  // Logs "Unable to replace <path>: <reason>".
  void refuse(const std::string& reason) const;

 private:
  std::string path;
  std::string name;    // the file's name in `folder`
  std::string reason;  // why the path was refused
  Descriptor folder;   // the folder that holds the file; -1 when refused
};
