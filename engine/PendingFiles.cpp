#include "PendingFiles.h"

#include <algorithm>

#include "PieceSet.h"

namespace kestrane {

File* PendingFiles::Create(const std::string& target, int rank) {
  auto entry = std::make_unique<Entry>();
  entry->target = target;
  entry->rank = rank;
  entry->file = files_.CreateTemporary(target, entry->temporary);
  if (!entry->file) return nullptr;
  entries_.push_back(std::move(entry));
  return &entries_.back()->file;
}

bool PendingFiles::Commit(std::string& failed) {
  std::vector<Entry*> order;
  for (auto& entry : entries_) order.push_back(entry.get());
  std::stable_sort(order.begin(), order.end(),
                   [](const Entry* a, const Entry* b) { return a->rank < b->rank; });
  std::vector<Entry*> placed;
  for (Entry* entry : order) {
    if (entry->placed) continue;
    // Where the file system has no second names, the old file can't be
    // kept; the rename still replaces it in one step.
    if (files_.Exists(entry->target)) files_.KeepAside(entry->target, entry->aside);
    if (entry->file.IsOpen() || !files_.Rename(entry->temporary, entry->target)) {
      failed = entry->target;
      if (!entry->aside.empty()) files_.Delete(entry->aside);
      entry->aside.clear();
      Restore(placed);
      return false;
    }
    entry->placed = true;
    placed.push_back(entry);
  }
  for (Entry* entry : placed)
    if (!entry->aside.empty()) files_.Delete(entry->aside);
  return true;
}

void PendingFiles::Restore(const std::vector<Entry*>& placed) {
  for (Entry* entry : placed) {
    if (!entry->aside.empty())
      files_.Rename(entry->aside, entry->target);
    else
      files_.Delete(entry->target);
    entry->aside.clear();
    entry->placed = false;
    entry->temporary.clear();
  }
}

void PendingFiles::Discard() {
  for (auto& entry : entries_) {
    if (entry->placed) continue;
    entry->file.Close();
    if (!entry->temporary.empty()) files_.Delete(entry->temporary);
  }
  entries_.clear();
}

std::string FolderNames::Find(const std::string& path) {
  if (files_.Exists(path)) return path;
  if (!listed_) {
    listed_ = true;
    if (!files_.ListFolder(folder_, names_)) names_.clear();
    std::sort(names_.begin(), names_.end());
  }
  const auto slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string prefix = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  for (const std::string& entry : names_)
    if (EqualsIgnoringCase(entry, name)) return prefix + entry;
  return path;
}

}  // namespace kestrane
