/*
 * Answers the two information options from the first argument alone and leaves every other command
 * line to the caller by returning nothing.
 */
#include "kestrane/window/CommandLine.h"

#include <string_view>

#include "Language.h"
#include "kestrane/version.h"

namespace kestrane {

namespace {

constexpr const char* kUsage =
    N_("使い方: kestrane [FILE]\n"
       "        kestrane --help | --version\n"
       "\n"
       "ファイルを番号付きの分割ファイル（NAME.D00, NAME.D01 …）に分割し、また結合する\n"
       "ウィンドウを開きます。FILE を指定すると、分割・結合のメニューをマウスポインターの\n"
       "位置に表示します。名前が - で始まるファイルは ./--help のように指定します。\n"
       "\n"
       "  --help       この説明を表示します。\n"
       "  --version    バージョンを表示します。\n");

}  // namespace

std::optional<int> AnswerInfoOption(int argc, const char* const* argv, std::ostream& out) {
  if (argc < 2) return std::nullopt;
  const std::string_view first = argv[1];
  if (first == "--help") {
    out << Tr(kUsage);
  } else if (first == "--version") {
    out << "kestrane " << version::kVersion << '\n';
  } else {
    return std::nullopt;
  }
  // Flushing before the state is tested lets a write that fails only now count too: the status is
  // then 1 instead of 0.
  out.flush();
  return out ? 0 : 1;
}

}  // namespace kestrane
