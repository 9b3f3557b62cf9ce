// Files that an operation writes, held under hidden temporary names in the
// folder where they will live until all of them are whole; then each is put
// in place with one rename. Whatever is not put in place is deleted, so a
// failed, refused or cancelled run leaves every existing file as it was and
// nothing half-written under a real name.
//
// A commit of several files first writes a journal beside them: what goes
// where, and where each file it replaces is kept. A run killed part-way
// through leaves the journal, and the next run on the set rolls the commit
// back with RecoverCommit before anything else.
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

  // The existing entry `target` of `folder` goes with the commit: it is kept
  // aside while the files go in place, deleted once all are, and put back
  // when the commit fails.
  void Remove(const Folder& folder, const std::string& target);

  // The journal's name in `folder`, for a commit of more than one change.
  void SetJournal(const Folder& folder, std::string name);

  // Puts every file in place, by rank and then in the order created, and
  // removes what Remove named. Every file must have been closed. Files it
  // replaces are kept aside (a second name, or a move where the file system
  // has no second names) until all are in place, so that when one can't be
  // put in place, those already placed are taken back and the old ones
  // restored; the result is then the reason that one could not be put in
  // place.
  std::error_code Commit();
  // After a failed Commit, the entry it could not change (or the journal's
  // name, when the journal could not be written).
  const std::string& FailedTarget() const { return failedTarget_; }
  // After a Commit that stood: an entry it replaced or removed whose old
  // file, kept aside under a hidden name, could not be deleted, and why;
  // empty when every one went. The journal then stays, so that the next
  // run on the set deletes what is left.
  const std::string& NotDeleted() const { return notDeleted_; }
  std::error_code NotDeletedReason() const { return notDeletedReason_; }

  // Deletes every temporary not yet put in place.
  void Discard();

  // The hidden name the file that will become `target` of `folder` is
  // written under; empty when no such file was created.
  std::string TemporaryName(const Folder& folder, const std::string& target) const;

 private:
  struct Entry {
    const Folder* folder = nullptr;
    std::string target;
    std::string temporary;  // empty for a removal
    std::string aside;      // the file `target` named before, under a hidden name
    bool moved = false;     // kept aside by a move: `target` was free until placed
    int rank = 0;
    File file;
    bool placed = false;
  };
  std::error_code KeepAside(Entry& entry);
  std::error_code WriteJournal(const std::vector<Entry*>& order, bool done);
  // Takes back what Commit placed, restoring the files kept aside.
  void Restore(const std::vector<Entry*>& placed);

  FileSystem& files_;
  std::vector<std::unique_ptr<Entry>> entries_;
  const Folder* journalFolder_ = nullptr;
  std::string journal_;
  std::string failedTarget_;
  std::string notDeleted_;
  std::error_code notDeletedReason_;
};

// Finishes or rolls back the commit whose journal `journal` a run killed
// part-way left in `folder`: a commit that had put every file in place
// drops the files it kept aside, any other is taken back, every file kept
// aside returning. `found` says whether there was a journal. The journal is
// removed once it has been carried out.
std::error_code RecoverCommit(FileSystem& files, const Folder& folder, const std::string& journal,
                              bool& found);

struct PathTriple;

// The base name of the set of `triple` as the folder has it: the given one
// where a file of the set is named with it, otherwise the base of the first
// file of the set (its info file, manifest, first piece or PAR2 index)
// whose name differs only in the case of ASCII letters.
std::string SetBaseAsFound(FileSystem& files, const Folder& folder, const PathTriple& triple);

// Finds the names of a set in one folder as a case-blind file system would:
// the exact name when an entry has it, otherwise the one entry whose name
// differs from it only in the case of ASCII letters.
class FolderNames {
 public:
  FolderNames(FileSystem& files, const Folder& folder) : files_(files), folder_(folder) {}

  // `path` (a path of an entry of the folder) as it is found; `path` itself
  // when nothing is.
  std::string Find(const std::string& path);
  // The entries other than the one Find gives whose names differ from
  // `path`'s only in letter case, as paths.
  std::vector<std::string> OthersInCase(const std::string& path);

 private:
  void List();

  FileSystem& files_;
  const Folder& folder_;
  bool listed_ = false;
  std::vector<std::string> names_;
};

}  // namespace kestrane
