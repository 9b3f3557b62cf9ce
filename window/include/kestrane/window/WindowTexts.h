// Texts of the windows' own messages and captions (the engine's are in
// Texts.h), shared by every front end.
#pragma once

#include <string>

namespace kestrane::text {

inline constexpr const char* kApplicationTitle = "Kestrane";
inline constexpr const char* kCannotSaveSettings =
    "設定ファイルに書き込めません。（%s）\n設定は保存されませんが、処理は続けられます。";
inline constexpr const char* kUnknownException = "不明なエラーが発生しました。";
inline constexpr const char* kHelpTitle = "Kestrane ヘルプ";
inline constexpr const char* kHelpMissing = "ヘルプファイル %s が見つかりません。";
inline constexpr const char* kHelpUnreadable = "ヘルプファイル %s が読み込めません。";
inline constexpr const char* kHelpNotText =
    "ヘルプファイル %s はこのビューアで表示できない形式です。";
inline constexpr const char* kMultipleDrop = "複数のファイルをドロップすることはできません。";
inline constexpr const char* kProgressLabel = "処理中です。しばらくお待ちください。";
inline constexpr const char* kCancel = "キャンセル";

// The about box's notices beside the company's (from the version data).
inline constexpr const char* kAuthorNotice = "Copyright (C) 1997 K.Hoshizaki";
inline constexpr const char* kMemberId = "BNet: BRN04127";
inline constexpr const char* kMailAddress = "hoshizaki@brennic.example";

// The file-open dialog's filter: label|pattern pairs; entry 1 all files,
// entry 2 first pieces, entry 3 the first pieces of numbered sets.
inline constexpr const char* kOpenFilter =
    "すべてのﾌｧｲﾙ （*.*）|*.*|結合先頭ﾌｧｲﾙ （*.D00）|*.D00|番号付き先頭ﾌｧｲﾙ （*.001）|*.001";

// A custom size that is none of the forms a size takes.
inline constexpr const char* kBadSize = "%sは分割サイズとして正しくありません。";

// The help file's name, looked for in the current directory.
inline constexpr const char* kHelpFile = "Kestrane.hlp";

// "Ver 2.00": the program's major version and its minor version as two digits.
std::string VersionText();

}  // namespace kestrane::text
