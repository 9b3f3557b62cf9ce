// Files that an operation writes, held under hidden temporary names in the
// folder where they will live until all of them are whole; then each is put
// in place with one rename. Whatever is not put in place is deleted, so a
// failed, refused or cancelled run leaves every existing file as it was and
// nothing half-written under a real name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "FileSystem.h"

namespace kestrane {

class PendingFiles {
 public:
  explicit PendingFiles(FileSystem& files) : files_(files) {}
  ~PendingFiles() { Discard(); }
  PendingFiles(const PendingFiles&) = delete;
  PendingFiles& operator=(const PendingFiles&) = delete;

  // Creates the temporary that will become the entry `target` of `folder`
  // (which must stay open until the files are put in place or discarded);
  // files of a lower `rank` are put in place first. Null on failure, with
  // the reason in `error`. The file stays valid until Discard.
  File* Create(const Folder& folder, const std::string& target, int rank, std::error_code& error);

  // Puts every file in place, by rank and then in the order created. Every
  // file must have been closed. Files it replaces are kept aside until all
  // are in place, so that when one can't be put in place, those already
  // placed are taken back and the old ones restored; the result is then the
  // reason that one could not be put in place.
  std::error_code Commit();

  // Deletes every temporary not yet put in place.
  void Discard();

 private:
  struct Entry {
    const Folder* folder = nullptr;
    std::string target;
    std::string temporary;
    std::string aside;  // the file `target` named before, under a hidden name
    int rank = 0;
    File file;
    bool placed = false;
  };
  // Takes back what Commit placed, restoring the files kept aside.
  void Restore(const std::vector<Entry*>& placed);

  FileSystem& files_;
  std::vector<std::unique_ptr<Entry>> entries_;
};

// Finds the names of a set in one folder as a case-blind file system would:
// the exact name when an entry has it, otherwise the one entry whose name
// differs from it only in the case of ASCII letters.
class FolderNames {
 public:
  FolderNames(FileSystem& files, const Folder& folder) : files_(files), folder_(folder) {}

  // `path` (a path of an entry of the folder) as it is found; `path` itself
  // when nothing is.
  std::string Find(const std::string& path);

 private:
  FileSystem& files_;
  const Folder& folder_;
  bool listed_ = false;
  std::vector<std::string> names_;
};

}  // namespace kestrane
