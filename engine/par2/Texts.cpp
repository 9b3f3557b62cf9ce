// What a check found and what went wrong, in the user's language.
#include <algorithm>
#include <string>

#include "Language.h"
#include "Messages.h"
#include "Par2.h"

namespace kestrane::par2 {

// Gives each missing, differing or damaged file a line of its own, then adds at most one closing
// line on the whole set. A file that is complete and whose hash agrees adds nothing, so a set in
// good order yields just the closing line.
std::vector<std::string> Describe(const SetCheck& set) {
  std::vector<std::string> lines;
  // By name, as a folder lists them.
  std::vector<const FileCheck*> byName;
  for (const auto& file : set.files) byName.push_back(&file);
  // Sorting pointers leaves set.files in its own order and copies no FileCheck; they stay valid
  // because the set outlives this call.
  std::sort(byName.begin(), byName.end(),
            [](const FileCheck* a, const FileCheck* b) { return a->entry.name < b->entry.name; });
  for (const FileCheck* check : byName) {
    const FileCheck& file = *check;
    if (file.status == FileStatus::Missing) {
      lines.push_back(FormatText(Tr(N_("%sが見つかりません。")), file.entry.name));
    } else if (file.hashDiffers) {
      // Tested before Damaged, so a file with both marks gets this line and not the slice counts.
      lines.push_back(FormatText(
          Tr(N_("%sはスライスがすべて正常ですが、ファイル全体のMD5が記録と一致しません。")),
          file.entry.name));
    } else if (file.status == FileStatus::Damaged) {
      std::string line = FormatText(Tr(N_("%sが損傷しています。")), file.entry.name);
      line += FormatText(Tr(N_("（スライス%s個のうち正常なもの%s個）")),
                         std::to_string(file.good.size()), std::to_string(file.goodSlices));
      lines.push_back(line);
    }
    // Appends to the line pushed above for this same file, so every status other than Complete
    // must have pushed one; otherwise the note would land on another file's line.
    if (file.status != FileStatus::Complete && file.copiedSlices)
      lines.back() += FormatText(Tr(N_("（スライス%s個はほかのファイルで見つかりました）")),
                                 std::to_string(file.copiedSlices));
  }
  const std::string missing = std::to_string(set.MissingSlices());
  const std::string present = std::to_string(set.recovery.size());
  bool damaged = false, differs = false;
  for (const auto& file : set.files) {
    damaged = damaged || file.status != FileStatus::Complete;
    differs = differs || file.hashDiffers;
  }
  // One differing file withholds the closing line for the whole set, even when other files are
  // damaged and could be repaired.
  if (differs) {
    // No repair makes such a file whole: its line says so, and no more.
  } else if (!damaged) {
    lines.push_back(Tr(N_("すべてのファイルが正常です。")));
  } else if (set.Repairable()) {
    lines.push_back(
        FormatText(Tr(N_("失われたスライス%s個に対し、回復スライスが%s個あります。修復できます。")),
                   missing, present));
  } else {
    std::string line = FormatText(
        Tr(N_("失われたスライス%s個に対し、回復スライスは%s個しかありません。")), missing, present);
    // With 5 slices missing and 3 recovery slices present, this asks for 2 more.
    line += FormatText(Tr(N_("修復にはあと%s個必要です。")),
                       std::to_string(set.MissingSlices() - set.recovery.size()));
    lines.push_back(line);
  }
  return lines;
}

// Turns the outcome's problem into one message, empty for None. `files` serves just to put a
// system error number into words.
std::string Describe(const Outcome& outcome, FileSystem& files) {
  // Empty when no error number was recorded, so the message then ends without a bracketed reason.
  auto reason = [&] {
    return outcome.error ? FormatText(Tr(N_("（%s）")), files.ErrorText(outcome.error))
                         : std::string();
  };
  switch (outcome.problem) {
    case Problem::None:
      return {};
    case Problem::BadOptions:
      return FormatText(Tr(N_("回復ファイルを作れません: %s")), outcome.detail);
    case Problem::ReadFailed:
      return FormatText(Tr(N_("%sが読み込めません。")), outcome.name) + reason();
    case Problem::WriteFailed:
      return FormatText(Tr(N_("%sに書き込めません。")), outcome.name) + reason();
    case Problem::NoMemory:
      return Tr(N_("メモリが足りません。"));
    case Problem::Cancelled:
      return Tr(N_("中止しました。"));
    case Problem::NoIndex:
      return FormatText(Tr(N_("%sに回復情報が見つかりません。")), outcome.name);
    case Problem::NotEnough:
      return Tr(N_("回復スライスが足りないため修復できません。"));
    case Problem::Unsolvable:
      return Tr(N_("この組み合わせの回復スライスでは修復できません。"));
    case Problem::RebuiltDiffers:
      return FormatText(Tr(N_("%sを修復しましたが、内容が記録と一致しません。")), outcome.name);
    case Problem::Invalid:
      return FormatText(Tr(N_("%sの回復情報は矛盾しているため使えません。")), outcome.name);
  }
  // Reached only by a value outside the listed cases; without a default label, compilers can warn
  // when a new Problem has no case.
  return {};
}

}  // namespace kestrane::par2
