// What a check found and what went wrong, in the user's language.
#include <algorithm>
#include <string>

#include "Par2.h"

namespace kestrane::par2 {

std::vector<std::string> Describe(const SetCheck& set) {
  std::vector<std::string> lines;
  // By name, as a folder lists them.
  std::vector<const FileCheck*> byName;
  for (const auto& file : set.files) byName.push_back(&file);
  std::sort(byName.begin(), byName.end(),
            [](const FileCheck* a, const FileCheck* b) { return a->entry.name < b->entry.name; });
  for (const FileCheck* check : byName) {
    const FileCheck& file = *check;
    if (file.status == FileStatus::Missing)
      lines.push_back(file.entry.name + "が見つかりません。");
    else if (file.status == FileStatus::Damaged)
      lines.push_back(file.entry.name + "が損傷しています（スライス" +
                      std::to_string(file.good.size()) + "個のうち正常なもの" +
                      std::to_string(file.goodSlices) + "個）。");
  }
  const std::uint64_t missing = set.MissingSlices();
  const std::uint64_t present = set.recovery.size();
  bool damaged = false;
  for (const auto& file : set.files) damaged = damaged || file.status != FileStatus::Complete;
  if (!damaged) {
    lines.push_back("すべてのファイルが正常です。");
  } else if (missing <= present) {
    lines.push_back("失われたスライス" + std::to_string(missing) + "個に対し、回復スライスが" +
                    std::to_string(present) + "個あります。修復できます。");
  } else {
    lines.push_back("失われたスライス" + std::to_string(missing) + "個に対し、回復スライスは" +
                    std::to_string(present) + "個しかありません。修復にはあと" +
                    std::to_string(missing - present) + "個必要です。");
  }
  return lines;
}

std::string Describe(const Outcome& outcome, FileSystem& files) {
  auto reason = [&] {
    return outcome.error ? "（" + files.ErrorText(outcome.error) + "）" : std::string();
  };
  switch (outcome.problem) {
    case Problem::None:
      return {};
    case Problem::BadOptions:
      return "回復ファイルを作れません: " + outcome.detail;
    case Problem::ReadFailed:
      return outcome.name + "が読み込めません。" + reason();
    case Problem::WriteFailed:
      return outcome.name + "に書き込めません。" + reason();
    case Problem::NoMemory:
      return "メモリが足りません。";
    case Problem::Cancelled:
      return "中止しました。";
    case Problem::NoIndex:
      return outcome.name + "に回復情報が見つかりません。";
    case Problem::NotEnough:
      return "回復スライスが足りないため修復できません。";
    case Problem::Unsolvable:
      return "この組み合わせの回復スライスでは修復できません。";
    case Problem::RebuiltDiffers:
      return outcome.name + "を修復しましたが、内容が記録と一致しません。";
  }
  return {};
}

}  // namespace kestrane::par2
