#include "PendingFiles.h"

#include <algorithm>

#include "PieceSet.h"

namespace kestrane {
namespace {

std::string EntryName(const std::string& path) {
  const auto slash = LastSeparator(path);
  return slash == std::string::npos ? path : path.substr(slash + 1);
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
  entries_.push_back(std::move(entry));
  return &entries_.back()->file;
}

std::error_code PendingFiles::Commit() {
  std::vector<Entry*> order;
  for (auto& entry : entries_) order.push_back(entry.get());
  std::stable_sort(order.begin(), order.end(),
                   [](const Entry* a, const Entry* b) { return a->rank < b->rank; });
  std::vector<Entry*> placed;
  for (Entry* entry : order) {
    if (entry->placed) continue;
    const Folder& folder = *entry->folder;
    // Where the file system has no second names, the old file can't be
    // kept; the rename still replaces it in one step.
    if (files_.Exists(folder, entry->target)) {
      if (files_.KeepAside(folder, entry->target, entry->aside)) entry->aside.clear();
    }
    std::error_code error = entry->file.IsOpen()
                                ? std::make_error_code(std::errc::device_or_resource_busy)
                                : files_.Rename(folder, entry->temporary, entry->target);
    if (error) {
      if (!entry->aside.empty()) files_.Delete(folder, entry->aside);
      entry->aside.clear();
      Restore(placed);
      return error;
    }
    entry->placed = true;
    placed.push_back(entry);
  }
  for (Entry* entry : placed)
    if (!entry->aside.empty()) files_.Delete(*entry->folder, entry->aside);
  return {};
}

void PendingFiles::Restore(const std::vector<Entry*>& placed) {
  for (Entry* entry : placed) {
    if (!entry->aside.empty())
      files_.Rename(*entry->folder, entry->aside, entry->target);
    else
      files_.Delete(*entry->folder, entry->target);
    entry->aside.clear();
    entry->placed = false;
    entry->temporary.clear();
  }
}

void PendingFiles::Discard() {
  for (auto& entry : entries_) {
    if (entry->placed) continue;
    entry->file.Close();
    if (!entry->temporary.empty()) files_.Delete(*entry->folder, entry->temporary);
  }
  entries_.clear();
}

std::string FolderNames::Find(const std::string& path) {
  const std::string name = EntryName(path);
  if (files_.Exists(folder_, name)) return path;
  if (!listed_) {
    listed_ = true;
    if (files_.ListFolder(folder_, names_)) names_.clear();
    std::sort(names_.begin(), names_.end());
  }
  const std::string prefix = path.substr(0, path.size() - name.size());
  for (const std::string& entry : names_)
    if (EqualsIgnoringCase(entry, name)) return prefix + entry;
  return path;
}

}  // namespace kestrane
