// The engine's message texts, as the user sees them in Japanese; shown
// through Tr (Language.h), which gives them in the user's language. "%s"
// marks where a name goes. Each is an entry of the catalogues in po/.
#pragma once

#include "Language.h"

namespace kestrane::text {

inline constexpr const char* kCannotOpen = N_("%sがオープンできません。");
inline constexpr const char* kCannotGetSize = N_("%sのファイルサイズが取得できません。");
inline constexpr const char* kNoMemory = N_("メモリが確保できません。");
inline constexpr const char* kCannotRead = N_("ファイルが読み込みできません。");
inline constexpr const char* kCannotReadFile = N_("%sが読み込みできません。");
inline constexpr const char* kCannotWrite = N_("ファイルが作成できません。");

inline constexpr const char* kChooseSplitFile = N_("分割ファイルを選択してください。");
inline constexpr const char* kStreamNeedsSize =
    N_("標準入力からの分割にはサイズを指定してください。");
inline constexpr const char* kBadCount = N_("分割ファイル数が不正です。");
inline constexpr const char* kNotLarger = N_("%sファイルは%s以下なので分割されません。");
inline constexpr const char* kTooManyPieces =
    N_("分割ファイル数が１００本を超えて分割できません。");
inline constexpr const char* kOverwrite = N_("同名ファイルが存在します。上書きしますか？");
inline constexpr const char* kSplitDone = N_("ファイルを分割しました。（拡張子D00～D%s）");
inline constexpr const char* kSplitDoneNumbered = N_("ファイルを分割しました。（拡張子%s～%s）");
inline constexpr const char* kTooManyNumbered =
    N_("分割ファイル数が１０００本を超えて分割できません。");
// The second line of either: how many pieces the size asked for makes.
inline constexpr const char* kPiecesNeeded = N_("このサイズでは分割ファイルが%s本になります。");
// What the command line adds: the option that would split it, and that a
// file no larger than the size needs no split.
inline constexpr const char* kPiecesNeededNumberedWould =
    N_("このサイズでは分割ファイルが%s本になります。--numbered を付ければ分割できます。");
inline constexpr const char* kFitsAlready = N_("分割しなくても%sに収まります。");
inline constexpr const char* kNoSuchFolder = N_("%sというフォルダがありません。");
inline constexpr const char* kNotAFolder = N_("%sはフォルダではありません。");
inline constexpr const char* kSourceIsSetName =
    N_("%sは分割後のファイルと同じ名前なので分割できません。");
inline constexpr const char* kSourceIsSetFile =
    N_("%sは%sと同じファイル（リンク）なので分割できません。");
inline constexpr const char* kSourceNotAFile =
    N_("%sは通常のファイルではないため分割できません。パイプなどの内容は - "
       "（標準入力）で分割できます。");
inline constexpr const char* kFolderReadOnly =
    N_("%sに書き込めないため、分割ファイルを作成できません。");
inline constexpr const char* kUnjoinableExtension =
    N_("%sは拡張子に使えない文字を含むため分割できません。");
inline constexpr const char* kCannotWriteBatch = N_("バッチファイルが作成できません。");
// The completion notice's second line when the names can't be held by a batch file.
inline constexpr const char* kBatchNotWritten =
    N_("（ファイル名をコードページ932で表せないため、結合用バッチファイルは作成していません。）");

// The notice's second line when a file of someone else's holds the name of
// the set's batch file or manifest: it is left as it is.
inline constexpr const char* kBatchNameTaken =
    N_("（%sは結合用バッチファイルではないため、そのままにして作成していません。）");
inline constexpr const char* kManifestNameTaken =
    N_("（%sはこのファイルのチェックサムファイルではないため、そのままにして作成していません。）");
// Recovery files (PAR2) beside the set.
inline constexpr const char* kRecoveryNameTaken =
    N_("%sは分割ファイルの回復ファイルではないため、上書きできません。");
inline constexpr const char* kRecoveryFailed = N_("回復ファイルが作成できません。%s");
// The notice's second line after a split with recovery files: the index
// (the volumes beside it) and how many pieces they rebuild.
inline constexpr const char* kRecoveryWritten =
    N_("（回復ファイル%sほかを作成しました。分割ファイル%s本までの欠落・損傷を修復できます。）");
// Between the names of pieces in one message.
inline constexpr const char* kNameSeparator = N_("、");
// The notice's second line after a join or check that rebuilt pieces.
inline constexpr const char* kPiecesRebuilt = N_("（%sを回復ファイルから修復しました。）");
// Pieces missing or damaged beyond what the recovery files can rebuild.
inline constexpr const char* kPiecesLost = N_("%sがないか壊れています。");
inline constexpr const char* kTooLittleRecovery =
    N_("回復ファイルで修復するには回復スライスが%s個必要ですが、%s個しかありません。");
inline constexpr const char* kRepairDone = N_("分割ファイルを修復しました。（%s）");
inline constexpr const char* kNothingToRepair =
    N_("修復の必要はありません。すべての分割ファイルが正常です。");
inline constexpr const char* kNoRecovery = N_("%sがないため、分割ファイルを修復できません。");
inline constexpr const char* kRecoveryUnreadable = N_("回復ファイルが読み込めません。%s");
inline constexpr const char* kCannotDelete = N_("%sが削除できません。");
inline constexpr const char* kSetInUse =
    N_("%sは、別に実行中の分割か結合が使っています。終わってからやり直してください。");
// The set's info file gone or damaged: what the join read instead (the
// notice's line), what a check says of it, and why nothing can rebuild it
// when nothing else records the extension.
inline constexpr const char* kInfoFromRecovery =
    N_("（%sがないか壊れていたため、分割数と拡張子を回復ファイルから読み取りました。repair "
       "で元に戻せます。）");
inline constexpr const char* kInfoFromBatch =
    N_("（%sがないか壊れていたため、分割数と拡張子を結合用バッチファイルから読み取りました。）");
inline constexpr const char* kInfoNeedsRepair =
    N_("%sがないか壊れています。repair で回復ファイルから元に戻せます。");
inline constexpr const char* kInfoCannotJoin =
    N_("%sがないか壊れていて、元のファイルの拡張子の記録がほかにないため、結合後のファイル名が"
       "わかりません。");
inline constexpr const char* kInfoCannotRebuild =
    N_("%sがないか壊れていて、元のファイルの拡張子の記録がほかにないため、作り直せません。");
// Lines of the manifest that disagree with pieces the recovery files find
// whole: the manifest is damaged, not the pieces. The manifest, then the
// pieces.
inline constexpr const char* kManifestDamaged =
    N_("%sの%sの行が、回復ファイルで確かめた分割ファイルと合いません。repair で書き直せます。");
inline constexpr const char* kManifestDamagedLine =
    N_("（%sの%sの行が、回復ファイルで確かめた分割ファイルと合いません。repair "
       "で書き直せます。）");
// What a repair did beside the pieces.
inline constexpr const char* kInfoRestored = N_("%sを元に戻しました。");
inline constexpr const char* kManifestRewritten =
    N_("%sの%sの行を、回復ファイルで確かめた分割ファイルに合わせて書き直しました。");
inline constexpr const char* kTwoNamesInCase =
    N_("%sと%sは大文字と小文字だけが違うため、どちらを結合するか決められません。");

inline constexpr const char* kChooseFirstPiece = N_("結合先頭ファイルを選択してください。");
inline constexpr const char* kFirstPieceMissing = N_("%sファイルがオープンできません。");
inline constexpr const char* kNotFirstPiece = N_("%sは結合先頭ファイルではありません。");
inline constexpr const char* kBadInfoFile = N_("%sの内容が正しくありません。");
inline constexpr const char* kJoinedIsSetName =
    N_("%sは分割後のファイルと同じ名前なので結合できません。");
inline constexpr const char* kJoinedIsSetFile =
    N_("%sは%sと同じファイル（リンク）なので、結合先にできません。");
inline constexpr const char* kCannotCreateJoined = N_("%sファイルが作成できません。");
inline constexpr const char* kJoinDone = N_("ファイルを結合しました。（%s）");
inline constexpr const char* kJoinedSetKept = N_(
    "ファイルを結合しました（%s）が、%sが削除できないため、分割ファイルは一つも削除していません。");
inline constexpr const char* kPieceDamaged = N_("%sの内容が分割時と異なります。");
inline constexpr const char* kPieceChanged = N_("%sが結合中に変更されました。");
inline constexpr const char* kManifestLacksPiece = N_("%sに%sの行がありません。");
inline constexpr const char* kCountDisagrees = N_("%sの分割数が%sと合いません。");
inline constexpr const char* kNoManifest = N_("%sがないため、分割ファイルを検査できません。");

// The file a split reads changed before its last byte was read.
inline constexpr const char* kSourceChanged = N_("%sが分割中に変更されました。");

}  // namespace kestrane::text
