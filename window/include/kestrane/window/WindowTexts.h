// Texts of the windows' own messages and captions (the engine's are in
// Texts.h), shared by every front end: in Japanese, shown through Tr
// (Language.h) in the user's language.
#pragma once

#include <string>

#include "Language.h"

namespace kestrane::text {

inline constexpr const char* kApplicationTitle = "Kestrane";
inline constexpr const char* kCannotSaveSettings =
    N_("設定ファイルに書き込めません。（%s）\n設定は保存されませんが、処理は続けられます。");
inline constexpr const char* kUnknownException = N_("不明なエラーが発生しました。");
inline constexpr const char* kHelpTitle = N_("Kestrane ヘルプ");
inline constexpr const char* kHelpMissing = N_("ヘルプファイル %s が見つかりません。");
inline constexpr const char* kHelpUnreadable = N_("ヘルプファイル %s が読み込めません。");
inline constexpr const char* kHelpNotText =
    N_("ヘルプファイル %s はこのビューアで表示できない形式です。");
inline constexpr const char* kMultipleDrop = N_("複数のファイルをドロップすることはできません。");
inline constexpr const char* kProgressLabel = N_("処理中です。しばらくお待ちください。");
inline constexpr const char* kCancel = N_("キャンセル");

// The about box's notices beside the company's (from the version data).
inline constexpr const char* kAuthorNotice = "Copyright (C) 1997 K.Hoshizaki";
inline constexpr const char* kMemberId = "BNet: BRN04127";
inline constexpr const char* kMailAddress = "hoshizaki@brennic.example";

// The file-open dialog's filter: label|pattern pairs; entry 1 all files,
// entry 2 first pieces, entry 3 the first pieces of numbered sets.
inline constexpr const char* kOpenFilter =
    N_("すべてのﾌｧｲﾙ （*.*）|*.*|結合先頭ﾌｧｲﾙ （*.D00）|*.D00|番号付き先頭ﾌｧｲﾙ （*.001）|*.001");

// A custom size that is none of the forms a size takes.
inline constexpr const char* kBadSize = N_("%sは分割サイズとして正しくありません。");

// The help file's name, looked for in the current directory, and the
// English one's beside it.
inline constexpr const char* kHelpFile = "Kestrane.hlp";
inline constexpr const char* kEnglishHelpFile = "Kestrane.en.hlp";

// "Ver 2.00": the program's major version and its minor version as two digits.
std::string VersionText();

}  // namespace kestrane::text
