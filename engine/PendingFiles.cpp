/*
 * Carries out a group of file changes so that they take effect together or are taken back, and
 * matches names in a folder regardless of ASCII letter case. Create and Remove queue entries;
 * Commit sorts them, settles a hidden name for each old file, writes the journal, renames the new
 * files in, marks the journal done and deletes the old files. An error on the way is undone
 * through Restore. After a killed run, RecoverCommit works only from the journal and from which
 * hidden names still exist, so the order of Commit's steps and the journal's line format must stay
 * in step with it.
 */
#include "PendingFiles.h"

#include <algorithm>

#include "PieceSet.h"

namespace kestrane {
namespace {

// WriteJournal writes these words and RecoverCommit compares whole lines with them, so a changed
// word makes journals already on a medium unreadable.
constexpr const char* kJournalHeader = "kestrane-commit";
constexpr const char* kJournalDone = "done";
constexpr std::size_t kMaxJournal = std::size_t{1} << 20;

std::string EntryName(const std::string& path) {
  const auto slash = LastSeparator(path);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A journal's field: '%', '/' and line ends written as %XX.
std::string Escaped(const std::string& field) {
  // The high four bits pick the first digit and the low four the second: '/' is 0x2F and becomes
  // "%2F". The '%' is escaped too, so that Fields can tell an escape from a name that holds one.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : field) {
    if (c == '%' || c == '/' || c == '\n' || c == '\r') {
      out += '%';
      out += kHex[static_cast<unsigned char>(c) >> 4];
      out += kHex[static_cast<unsigned char>(c) & 15];
    } else {
      out += c;
    }
  }
  return out;
}

// Only upper-case digits count, as Escaped writes no others; -1 marks anything else.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits at each bare '/' and undoes Escaped: "%2F" gives 2 * 16 + 15 = 47, a '/' inside the
// field. Empty fields are kept, so "r/a//b/1" gives five, the third empty. A '%' without two hex
// digits after it stays as it is.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields(1);
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '/') {
      fields.emplace_back();
    } else if (line[i] == '%' && i + 2 < line.size() && HexValue(line[i + 1]) >= 0 &&
               HexValue(line[i + 2]) >= 0) {
      fields.back() += static_cast<char>(HexValue(line[i + 1]) * 16 + HexValue(line[i + 2]));
      i += 2;
    } else {
      fields.back() += line[i];
    }
  }
  return fields;
}

// A name a journal may hold: an entry of its folder, nothing more.
bool PlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && EntryName(name) == name;
}

}  // namespace

File* PendingFiles::Create(const Folder& folder, const std::string& target, int rank,
                           std::error_code& error) {
  auto entry = std::make_unique<Entry>();
  entry->folder = &folder;
  entry->target = target;
  entry->rank = rank;
  error = files_.CreateTemporary(folder, target, entry->file, entry->temporary);
  if (error) return nullptr;
  // Entries are held by pointer, so the File handed out stays where it is when the vector grows.
  entries_.push_back(std::move(entry));
  return &entries_.back()->file;
}

void PendingFiles::Remove(const Folder& folder, const std::string& target) {
  auto entry = std::make_unique<Entry>();
  entry->folder = &folder;
  entry->target = target;
  // Removals come after every file is in place.
  entry->rank = INT32_MAX;
  entries_.push_back(std::move(entry));
}

// Folders are compared by address: another Folder object for the same directory does not match.
std::string PendingFiles::TemporaryName(const Folder& folder, const std::string& target) const {
  for (const auto& entry : entries_)
    if (entry->folder == &folder && entry->target == target && !entry->temporary.empty())
      return entry->temporary;
  return {};
}

void PendingFiles::SetJournal(const Folder& folder, std::string name) {
  journalFolder_ = &folder;
  journal_ = std::move(name);
}

std::error_code PendingFiles::KeepAside(Entry& entry) {
  const Folder& folder = *entry.folder;
  // With no old file, `aside` stays empty, which Restore and RecoverCommit take to mean that the
  // target was free before and a new file there is to be deleted.
  if (!files_.Exists(folder, entry.target)) return {};
  // A second name keeps the old file while the new one takes its name; a
  // removal, and file systems without second names, move it instead.
  if (!entry.temporary.empty() && !files_.KeepAside(folder, entry.target, entry.aside)) return {};
  // Only the name is chosen here. Commit makes the move later, once the journal can say where the
  // old file went.
  entry.aside = files_.FreshHiddenName(folder, entry.target);
  entry.moved = true;
  return {};
}

// Writes one line per entry, kind/target/temporary/aside/moved, such as "p/a.D00/t1/o1/0" for a
// new file and "r/a.D01//o2/1" for a removal. The text goes to a temporary that is then renamed,
// so a journal already there is replaced in one step.
std::error_code PendingFiles::WriteJournal(const std::vector<Entry*>& order, bool done) {
  std::string text = std::string(kJournalHeader) + "\n";
  for (const Entry* entry : order) {
    // RecoverCommit looks up every name in the one folder that holds the journal, so entries of
    // other folders are left out.
    if (entry->folder != journalFolder_) continue;
    text += (entry->temporary.empty() ? "r/" : "p/") + Escaped(entry->target) + "/" +
            Escaped(entry->temporary) + "/" + Escaped(entry->aside) + "/" +
            (entry->moved ? "1" : "0") + "\n";
  }
  if (done) text += std::string(kJournalDone) + "\n";
  File file;
  std::string temporary;
  if (const std::error_code error =
          files_.CreateTemporary(*journalFolder_, journal_, file, temporary))
    return error;
  std::error_code error = files_.WriteAll(file, text.data(), text.size());
  if (!error) files_.Sync(file);  // at best: some media can't
  // Closed even after a failed write, since the temporary is deleted or renamed next; the first
  // error is the one reported.
  const std::error_code closed = file.Close();
  if (!error) error = closed;
  if (!error) error = files_.Rename(*journalFolder_, temporary, journal_);
  if (error) {
    files_.Delete(*journalFolder_, temporary);
    return error;
  }
  files_.SyncFolder(*journalFolder_);
  return {};
}

std::error_code PendingFiles::Commit() {
  failedTarget_.clear();
  notDeleted_.clear();
  notDeletedReason_.clear();
  std::vector<Entry*> order;
  for (auto& entry : entries_) order.push_back(entry.get());
  // Stable, so entries of equal rank keep the order they were queued in: ranks 1, 0, 1 run as
  // second, first, third.
  std::stable_sort(order.begin(), order.end(),
                   [](const Entry* a, const Entry* b) { return a->rank < b->rank; });
  // Checked before anything on the medium is touched, so this return leaves nothing to undo.
  for (Entry* entry : order)
    if (entry->file.IsOpen()) return std::make_error_code(std::errc::device_or_resource_busy);
  // Every old file is kept aside before the first change, so that the
  // journal can say where each one is.
  for (Entry* entry : order)
    if (!entry->placed) KeepAside(*entry);
  // Cleans up after a failure: second names of unplaced entries are deleted, while the target
  // still names the old file. A moved entry's hidden name is not deleted, as it may hold the only
  // copy. The fields are cleared because KeepAside sets them afresh.
  auto dropSecondNames = [&] {
    for (Entry* entry : order) {
      if (!entry->placed && !entry->moved && !entry->aside.empty())
        files_.Delete(*entry->folder, entry->aside);
      if (!entry->placed) {
        entry->aside.clear();
        entry->moved = false;
      }
    }
  };
  const bool journaled = journalFolder_ && order.size() > 1;
  if (journaled) {
    // No target has changed yet, so dropping the second names is all the undoing needed.
    if (const std::error_code error = WriteJournal(order, false)) {
      dropSecondNames();
      failedTarget_ = journal_;
      return error;
    }
  }
  std::vector<Entry*> placed;
  for (Entry* entry : order) {
    if (entry->placed) continue;
    const Folder& folder = *entry->folder;
    std::error_code error;
    // For a removal this move is the whole change; for a new file it frees the target for the
    // rename below.
    if (entry->moved) error = files_.MoveAside(folder, entry->target, entry->aside);
    if (!error && !entry->temporary.empty())
      error = files_.Rename(folder, entry->temporary, entry->target);
    if (error) {
      // The move may have worked and the rename failed, so the old file returns first. When the
      // move itself failed there is nothing under the hidden name.
      if (entry->moved && files_.Exists(folder, entry->aside))
        files_.Rename(folder, entry->aside, entry->target);
      Restore(placed);
      dropSecondNames();
      // Deleted only after everything is restored, so that a run killed during the restoring still
      // leaves its journal.
      if (journaled) files_.Delete(*journalFolder_, journal_);
      failedTarget_ = entry->target;
      return error;
    }
    entry->placed = true;
    placed.push_back(entry);
  }
  // From here on the commit stands: a run killed now finishes it.
  if (journaled) WriteJournal(order, true);
  for (Entry* entry : placed) {
    if (entry->aside.empty()) continue;
    const std::error_code error = files_.Delete(*entry->folder, entry->aside);
    // Only the first failure is kept, but the loop goes on to delete the other old files.
    if (error && notDeleted_.empty()) {
      notDeleted_ = entry->target;
      notDeletedReason_ = error;
    }
  }
  if (journaled && notDeleted_.empty()) files_.Delete(*journalFolder_, journal_);
  return {};
}

// Undoes in reverse order of placing. Renaming the old file back also replaces the new one.
void PendingFiles::Restore(const std::vector<Entry*>& placed) {
  for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
    Entry* entry = *it;
    if (!entry->aside.empty())
      files_.Rename(*entry->folder, entry->aside, entry->target);
    else
      files_.Delete(*entry->folder, entry->target);
    entry->aside.clear();
    entry->moved = false;
    entry->placed = false;
    // The temporary's name was used up by the rename, so Discard must not look for it.
    entry->temporary.clear();
  }
}

// Placed entries are skipped, as their files now bear real names. Clearing the list ends the life
// of every File that Create returned.
void PendingFiles::Discard() {
  for (auto& entry : entries_) {
    if (entry->placed) continue;
    entry->file.Close();
    if (!entry->temporary.empty()) files_.Delete(*entry->folder, entry->temporary);
  }
  entries_.clear();
}

std::error_code RecoverCommit(FileSystem& files, const Folder& folder, const std::string& journal,
                              bool& found) {
  found = false;
  File file;
  if (const std::error_code error = files.OpenRead(folder, journal, file)) {
    // None there is the usual case; anything else at the name says why.
    found = files.Exists(folder, journal);
    return found ? error : std::error_code();
  }
  found = true;
  FileInfo info;
  if (const std::error_code error = files.Stat(file, info)) return error;
  // Refused before the size is used to allocate the text.
  if (info.size > kMaxJournal) return std::make_error_code(std::errc::file_too_large);
  std::string text(static_cast<std::size_t>(info.size), '\0');
  std::size_t got = 0;
  if (const std::error_code error = files.ReadAt(file, 0, text.data(), text.size(), got))
    return error;
  text.resize(got);
  file.Close();

  struct Step {
    bool removal;
    std::string target, temporary, aside;
    bool moved;
  };
  std::vector<Step> steps;
  bool done = false, header = false;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!header) {
      header = line == kJournalHeader;
      if (!header) break;
      continue;
    }
    if (line == kJournalDone) {
      done = true;
      continue;
    }
    const std::vector<std::string> f = Fields(line);
    // Names are checked after unescaping, so an escaped '/' can't lead out of the folder. All
    // lines are parsed before the first change, so a malformed one returns with the folder and the
    // journal untouched.
    if (f.size() != 5 || (f[0] != "p" && f[0] != "r") || !PlainName(f[1]) ||
        (!f[2].empty() && !PlainName(f[2])) || (!f[3].empty() && !PlainName(f[3])))
      return std::make_error_code(std::errc::illegal_byte_sequence);
    steps.push_back({f[0] == "r", f[1], f[2], f[3], f[4] == "1"});
  }
  // A journal cut short as it was written: no change had been made yet.
  if (!header) return files.Delete(folder, journal);

  if (done) {
    // Every new file is in place, so only the old ones are left to delete; those already gone are
    // skipped.
    for (const Step& step : steps)
      if (!step.aside.empty() && files.Exists(folder, step.aside)) files.Delete(folder, step.aside);
  } else {
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
      const Step& step = *it;
      const bool asideThere = !step.aside.empty() && files.Exists(folder, step.aside);
      // Placing renames the temporary away, so its absence shows that the new file took the
      // target's name.
      const bool wasPlaced = !step.removal && !files.Exists(folder, step.temporary);
      if (!step.removal && !wasPlaced) {
        files.Delete(folder, step.temporary);
        // Not placed: a second name goes, a moved file comes back.
        if (asideThere && !step.moved) {
          files.Delete(folder, step.aside);
          continue;
        }
      }
      // Reached by placed files, removals and moved files. An old file that was recorded but is no
      // longer under its hidden name leaves the target alone.
      if (asideThere) {
        if (const std::error_code error = files.Rename(folder, step.aside, step.target))
          return error;
      } else if (wasPlaced && step.aside.empty()) {
        // Nothing was kept aside, so the target did not exist before the commit.
        files.Delete(folder, step.target);
      }
    }
  }
  // Synced before the journal goes, so that the journal outlasts the changes it describes.
  files.SyncFolder(folder);
  if (const std::error_code error = files.Delete(folder, journal)) return error;
  files.SyncFolder(folder);
  return {};
}

// Lists the folder once per object, so later changes to it are not seen; a failed listing counts
// as empty and is not tried again. Sorting makes the choice among several matches independent of
// the listing's order.
void FolderNames::List() {
  if (listed_) return;
  listed_ = true;
  if (files_.ListFolder(folder_, names_)) names_.clear();
  std::sort(names_.begin(), names_.end());
}

std::string SetBaseAsFound(FileSystem& files, const Folder& folder, const PathTriple& triple) {
  const std::vector<std::string> wanted{EntryName(triple.InfoName()),
                                        EntryName(triple.ManifestName()),
                                        EntryName(triple.PieceName(0)), triple.base + ".par2"};
  std::vector<std::string> entries;
  if (files.ListFolder(folder, entries)) return triple.base;
  auto ofTheSet = [&](const std::string& entry) {
    return std::any_of(wanted.begin(), wanted.end(),
                       [&](const std::string& name) { return EqualsIgnoringCase(entry, name); });
  };
  // The whole folder is searched for the exact base first, so it wins over another spelling
  // wherever that is listed. Only the base must match exactly: "photos.SHA256" counts for
  // "photos".
  for (const std::string& entry : entries)
    if (ofTheSet(entry) && entry.compare(0, triple.base.size(), triple.base) == 0)
      return triple.base;
  std::sort(entries.begin(), entries.end());
  // Names equal but for case have equal length, so the base can be cut by size: for "photos",
  // "PHOTOS.sha256" gives its first 6 characters, "PHOTOS".
  for (const std::string& entry : entries)
    if (ofTheSet(entry)) return entry.substr(0, triple.base.size());
  return triple.base;
}

std::string FolderNames::Find(const std::string& path) {
  const std::string name = EntryName(path);
  if (files_.Exists(folder_, name)) return path;
  List();
  // Keeps the folder part as given: "dir/a.D00" has 9 characters and its name 5, so the first 4,
  // "dir/", go before the entry found.
  const std::string prefix = path.substr(0, path.size() - name.size());
  for (const std::string& entry : names_)
    if (EqualsIgnoringCase(entry, name)) return prefix + entry;
  return path;
}

// With "A.D00" and "a.D00" in the folder, asking for "a.D00" gives only "A.D00", since Find
// already answers with the exact name.
std::vector<std::string> FolderNames::OthersInCase(const std::string& path) {
  const std::string found = EntryName(Find(path));
  List();
  const std::string name = EntryName(path);
  const std::string prefix = path.substr(0, path.size() - name.size());
  std::vector<std::string> others;
  for (const std::string& entry : names_)
    if (entry != found && EqualsIgnoringCase(entry, name)) others.push_back(prefix + entry);
  return others;
}

}  // namespace kestrane
