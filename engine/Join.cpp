// The join of a set, ours or numbered, checked against its manifest; and
// the check alone.
#include <algorithm>
#include <deque>
#include <new>
#include <optional>

#include "CodePage.h"
#include "Engine.h"
#include "EngineSteps.h"
#include "HashedReads.h"
#include "JoinBatch.h"
#include "Manifest.h"
#include "Recovery.h"
#include "Sha256.h"
#include "Texts.h"

namespace kestrane {

using namespace steps;

namespace {

// Pieces named in one message, in the program's own text (UTF-8).
std::string NameList(const std::vector<std::string>& pieces) {
  std::string names;
  for (const std::string& piece : pieces) {
    if (!names.empty()) names += Tr(text::kNameSeparator);
    names += NameToUtf8(piece).value_or(piece);
  }
  return names;
}

// The SHA-256 of no bytes, as the manifest gives it for an empty piece.
constexpr char kEmptyDigest[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The number of the piece `name` (an entry name) of ours of `base`, ASCII
// letter case ignored; -1 for any other name.
int PieceNumber(const std::string& name, const std::string& base) {
  if (name.size() != base.size() + 4 ||
      !EqualsIgnoringCase(name.substr(0, base.size() + 2), base + ".D") ||
      !IsDigitText(name.substr(base.size() + 2)))
    return -1;
  return static_cast<int>(ParseLong(name.substr(base.size() + 2)));
}

// The file `entry` of a checked PAR2 set: the one of that name, else the
// one whose name differs from it only in letter case (a set copied to a
// medium that ignores case, and renamed there); null when there is none,
// or several such.
const par2::FileCheck* FindInSet(const par2::SetCheck& set, const std::string& entry) {
  const par2::FileCheck* found = nullptr;
  int others = 0;
  for (const par2::FileCheck& file : set.files) {
    if (file.entry.name == entry) return &file;
    if (EqualsIgnoringCase(file.entry.name, entry)) {
      found = &file;
      ++others;
    }
  }
  return others == 1 ? found : nullptr;
}

// What par2::Repair makes, under the names the folder gives the set's
// files (the set may hold them in another letter case); those of `whole`
// go to `aside`, which drops them.
class SetOutputs : public par2::OutputFiles {
 public:
  SetOutputs(par2::OutputFiles& outputs, std::vector<std::string> names,
             std::vector<std::string> whole, par2::OutputFiles& aside)
      : outputs_(outputs), names_(std::move(names)), whole_(std::move(whole)), aside_(aside) {}
  File* Create(const std::string& name, std::error_code& error) override {
    std::string target = name;
    for (const std::string& found : names_)
      if (EqualsIgnoringCase(found, name)) target = found;
    if (std::find(whole_.begin(), whole_.end(), target) != whole_.end())
      return aside_.Create(name, error);
    return outputs_.Create(target, error);
  }

 private:
  par2::OutputFiles& outputs_;
  std::vector<std::string> names_, whole_;
  par2::OutputFiles& aside_;
};

// Whether `file` of a checked set is whole as the folder's `found`, a name
// differing from the set's only in letter case: every slice lies at its
// place in that very file.
bool WholeInOtherCase(FileSystem& files, const Folder& folder, const par2::SetCheck& set,
                      const par2::FileCheck& file, const std::string& found) {
  FileInfo info;
  if (found == file.entry.name || files.StatAt(folder, found, info) || !info.regular ||
      info.size != file.entry.length)
    return false;
  for (std::size_t s = 0; s < file.good.size(); ++s) {
    if (file.good[s]) continue;
    if (s >= file.copies.size() || !file.copies[s]) return false;
    const par2::SliceCopy& copy = *file.copies[s];
    if (copy.file >= set.elsewhere.size() || set.elsewhere[copy.file] != found ||
        copy.offset != s * set.sliceSize)
      return false;
  }
  return true;
}

// A manifest's line or a piece's entry name as the program's own text.
std::string Utf8Of(const std::string& name) { return NameToUtf8(name).value_or(name); }

}  // namespace

std::string PieceSetEngine::SetFilesLines(const JoinPlan& plan) {
  std::string lines;
  if (plan.infoLost) {
    lines += '\n';
    lines += Format(Tr(plan.infoSource == JoinPlan::InfoSource::Recovery ? text::kInfoFromRecovery
                                                                         : text::kInfoFromBatch),
                    plan.infoName);
  }
  if (!plan.manifestWrong.empty()) {
    lines += '\n';
    lines += FormatText(Tr(text::kManifestDamagedLine), Utf8Of(plan.manifestName),
                        NameList(ManifestWrongPieces(plan)));
  }
  return lines;
}

std::vector<std::string> PieceSetEngine::ManifestWrongPieces(const JoinPlan& plan) {
  std::vector<std::string> pieces;
  for (const auto& [index, digest] : plan.manifestWrong) pieces.push_back(plan.pieces[index]);
  return pieces;
}

std::string PieceSetEngine::InfoProblem(const JoinPlan& plan) {
  if (!plan.infoLost && !plan.infoRebuilt) return {};
  const std::string& info = plan.infoName;
  if (plan.infoSource == JoinPlan::InfoSource::Count)
    return Format(Tr(text::kInfoCannotRebuild), info);
  // A repair puts it back from the recovery files where they hold it, and
  // from the batch file where it is gone.
  if (!plan.par2Files.empty() &&
      (plan.infoSource == JoinPlan::InfoSource::Recovery || plan.infoRebuilt || !plan.infoPresent))
    return Format(Tr(text::kInfoNeedsRepair), info);
  return Format(Tr(text::kPiecesLost), info);
}

std::string PieceSetEngine::SetFileProblems(const JoinPlan& plan) {
  std::string problems;
  if (!plan.manifestWrong.empty())
    problems = FormatText(Tr(text::kManifestDamaged), Utf8Of(plan.manifestName),
                          NameList(ManifestWrongPieces(plan)));
  if (const std::string info = InfoProblem(plan); !info.empty())
    problems += (problems.empty() ? "" : "\n") + info;
  return problems;
}

int PieceSetEngine::Join(const JoinRequest& request) {
  JoinPlan plan;
  Operation operation(*this, plan);
  if (!PlanJoin(request, plan)) return 0;
  if (!CheckJoinedName(plan)) return 0;
  if (request.askBeforeOverwrite &&
      files_.Exists(plan.JoinedFolder(), LastComponent(plan.joinedFound)) &&
      Say(MessageKind::Question, Tr(text::kOverwrite), plan.joined) == Answer::No) {
    return 0;
  }
  // With PAR2 files, a missing piece is rebuilt before the join; without a
  // manifest to tell damage as it is read, the PAR2 files tell it first.
  if (!plan.par2Files.empty() && (PieceMissing(plan) || plan.digests.empty()) &&
      (!RebuildForJoin(plan) || !InfoAsRecorded(plan)))
    return 0;
  if (!CheckPieces(plan)) return 0;
  if (!request.keepTime) plan.modified.reset();
  bool appended = AppendPieces(plan);
  while (!appended && plan.damageFound) {
    // A piece that differs from the manifest: rebuilt, and the join again.
    plan.pending->Discard();
    plan.out = nullptr;
    const int rebuilt = RebuildForJoin(plan);
    plan.damageFound = false;
    if (rebuilt == 0 || !InfoAsRecorded(plan)) return 0;
    // The PAR2 files find the piece whole: the manifest's line is what is
    // damaged, and the join goes on by the recovery files' word. A piece
    // they don't hold keeps the manifest's.
    if (rebuilt == 2 && !plan.Confirmed(plan.judged)) {
      const std::string& piece = plan.pieces[plan.judged];
      Say(MessageKind::Error, Format(Tr(text::kPieceDamaged), piece), piece);
      return 0;
    }
    plan.total = 0;
    appended = CheckPieces(plan) && AppendPieces(plan);
  }
  if (!appended) return 0;
  if (!CommitJoined(plan, request.deleteSet)) return 0;
  if (request.deleteSet && !DeleteJoinedSet(plan)) return 0;
  // A join writes nothing of the set's own: what it found damaged of them
  // is said, and left to a repair.
  Say(MessageKind::Notice,
      Format(Tr(text::kJoinDone), plan.joined) + RebuiltLine(plan) + SetFilesLines(plan),
      plan.joined);
  return 1;
}

int PieceSetEngine::InfoAsRecorded(JoinPlan& plan) {
  // The info file read was whole by its form, yet the recovery files hold
  // other bytes for it: its count or extension may be wrong.
  if (!plan.infoRebuilt || plan.infoSource != JoinPlan::InfoSource::File || !plan.rebuiltFiles)
    return 1;
  std::string text;
  const std::string temporary = plan.rebuiltFiles->TemporaryOf(plan.infoEntry);
  std::optional<InfoContent> recorded;
  if (!temporary.empty() && !ReadEntry(plan.JoinedFolder(), temporary, kMaxInfoSize, text))
    recorded = ParseInfoText(text);
  if (recorded && recorded->ext == plan.info.ext && recorded->count == plan.info.count) return 1;
  Say(MessageKind::Error, Format(Tr(text::kInfoNeedsRepair), plan.infoName), plan.infoName);
  return 0;
}

bool PieceSetEngine::PieceMissing(const JoinPlan& plan) {
  for (std::size_t i = 0; i < plan.pieces.size(); ++i) {
    FileInfo info;
    if (files_.StatAt(plan.ReadFolder(i), plan.ReadName(i), info) || !info.regular) return true;
  }
  return false;
}

std::string PieceSetEngine::RebuiltLine(const JoinPlan& plan) {
  if (plan.rebuilt.empty()) return {};
  const std::string names = NameList(plan.rebuilt);
  std::string line = "\n";
  line += FormatText(Tr(text::kPiecesRebuilt), names);
  return line;
}

int PieceSetEngine::CheckRecovery(JoinPlan& plan, par2::SetCheck& set, bool quick, bool quiet) {
  par2::CheckOptions options;
  options.lengthsOnly = quick;
  std::atomic<bool> stop{false};
  options.stop = &stop;
  par2::Progress progress;
  options.progress = &progress;
  par2::Outcome outcome;
  RunWatched([&] { outcome = par2::Check(files_, plan.folder, plan.Par2Index(), options, set); },
             stop, &progress);
  if (Cancelled()) return 0;
  if (!outcome) {
    if (outcome.problem != par2::Problem::Cancelled && !quiet)
      Say(MessageKind::Error,
          FormatText(Tr(text::kRecoveryUnreadable), par2::Describe(outcome, files_)));
    return 0;
  }
  // The info file is a few bytes, read whole even by a quick check: of the
  // same length it may still hold another count or extension.
  const par2::FileCheck* found = InfoEntry(plan, set);
  par2::FileCheck* info =
      found ? &set.files[static_cast<std::size_t>(found - set.files.data())] : nullptr;
  if (quick && info && info->status == par2::FileStatus::Complete) {
    std::string text;
    if (ReadEntry(plan.folder, info->entry.name, kMaxInfoSize, text) ||
        text.size() != info->entry.length ||
        par2::Md5::Of(text.data(), text.size()) != info->entry.hash) {
      info->status = par2::FileStatus::Damaged;
      info->good.assign(info->good.size(), false);
      info->goodSlices = 0;
    }
  }
  return 1;
}

bool PieceSetEngine::InfoAsFound(const JoinPlan& plan, const par2::FileCheck& info) {
  std::string text;
  return LastComponent(plan.infoName) != info.entry.name &&
         !ReadEntry(plan.folder, LastComponent(plan.infoName), kMaxInfoSize, text) &&
         text.size() == info.entry.length &&
         par2::Md5::Of(text.data(), text.size()) == info.entry.hash;
}

const par2::FileCheck* PieceSetEngine::InfoEntry(const JoinPlan& plan, const par2::SetCheck& set) {
  if (plan.triple.numbered) return nullptr;
  return FindInSet(set, LastComponent(plan.triple.InfoName()));
}

int PieceSetEngine::RepairRecovery(JoinPlan& plan, const par2::SetCheck& set,
                                   par2::OutputFiles& outputs, bool quick) {
  std::atomic<bool> stop{false};
  par2::CheckOptions options;
  options.stop = &stop;
  par2::Progress progress;
  options.progress = &progress;
  par2::Outcome outcome;
  RunWatched([&] { outcome = par2::Repair(files_, plan.folder, set, options, outputs); }, stop,
             &progress);
  if (Cancelled()) return 0;
  if (quick && (outcome.problem == par2::Problem::RebuiltDiffers ||
                outcome.problem == par2::Problem::ReadFailed))
    return -1;
  if (!outcome) {
    if (outcome.problem == par2::Problem::Cancelled) return 0;
    if (outcome.problem == par2::Problem::NoMemory) {
      Say(MessageKind::Error, Tr(text::kNoMemory));
      return 0;
    }
    Say(MessageKind::Error,
        FormatText(Tr(text::kRecoveryUnreadable), par2::Describe(outcome, files_)));
    return 0;
  }
  return 1;
}

int PieceSetEngine::SayTooLittleRecovery(const par2::SetCheck& set,
                                         const std::vector<std::string>& lost,
                                         const std::string& then) {
  std::string message = FormatText(Tr(text::kPiecesLost), NameList(lost));
  message += '\n';
  message += FormatText(Tr(text::kTooLittleRecovery), std::to_string(set.MissingSlices()),
                        std::to_string(set.recovery.size()));
  if (!then.empty()) message += '\n' + then;
  Say(MessageKind::Error, message);
  return 0;
}

int PieceSetEngine::RebuildPieces(JoinPlan& plan, par2::OutputFiles& outputs,
                                  std::vector<std::string>& bad, bool quick) {
  bad.clear();
  par2::SetCheck set;
  if (!quick) plan.fullyChecked = true;
  if (!CheckRecovery(plan, set, quick)) return 0;
  auto inSet = [&](const std::string& path) { return FindInSet(set, LastComponent(path)); };
  // A numbered set's last pieces may be gone: the PAR2 files name them.
  if (plan.triple.numbered) {
    while (static_cast<int>(plan.pieces.size()) < kMaxNumberedPieces &&
           inSet(plan.triple.PieceName(static_cast<int>(plan.pieces.size())))) {
      plan.pieces.push_back(plan.triple.PieceName(static_cast<int>(plan.pieces.size())));
      plan.info.count = static_cast<int>(plan.pieces.size());
      if (!plan.digests.empty()) plan.digests.emplace_back();
    }
  }
  // A piece the folder names in another letter case than the set is whole
  // as it is where its slices all lie in it.
  std::vector<std::string> names, whole;
  for (const std::string& piece : plan.pieces) {
    names.push_back(LastComponent(piece));
    const par2::FileCheck* file = inSet(piece);
    if (!file || file->status == par2::FileStatus::Complete) continue;
    if (WholeInOtherCase(files_, plan.folder, set, *file, names.back()))
      whole.push_back(names.back());
    else
      bad.push_back(piece);
  }
  if (!plan.triple.numbered) names.push_back(LastComponent(plan.infoName));
  // After a check that read every piece, those the set holds are whole, or
  // are rebuilt and checked against it below.
  if (!quick) {
    plan.confirmed.assign(plan.pieces.size(), false);
    for (std::size_t i = 0; i < plan.pieces.size(); ++i)
      plan.confirmed[i] = inSet(plan.pieces[i]) != nullptr;
  }
  // PAR2 files leave empty files out; the manifest says which pieces are
  // empty, and one lost or grown is made again empty.
  std::vector<std::string> empty;
  for (std::size_t i = 0; i < plan.pieces.size() && i < plan.digests.size(); ++i) {
    FileInfo info;
    if (inSet(plan.pieces[i]) || plan.digests[i] != kEmptyDigest) continue;
    const std::error_code error = files_.StatAt(plan.folder, LastComponent(plan.pieces[i]), info);
    if (error ? error == std::errc::no_such_file_or_directory : info.regular && info.size != 0)
      empty.push_back(plan.pieces[i]);
  }
  // The info file, where the set's PAR2 files hold it, is rebuilt as a
  // piece is.
  // One the folder names in another letter case than the set is whole where
  // it holds the bytes the set records.
  const par2::FileCheck* info = InfoEntry(plan, set);
  bool infoBad = info && info->status != par2::FileStatus::Complete;
  if (infoBad && InfoAsFound(plan, *info)) {
    infoBad = false;
    whole.push_back(LastComponent(plan.infoName));
  }
  if (bad.empty() && empty.empty() && !infoBad) return 2;
  if (bad.empty() && !infoBad) return MakeEmptyPieces(plan, outputs, empty, bad);
  // Only the set's files are rebuilt: a PAR2 set that holds other files
  // which are lost is not this set's to repair.
  for (const par2::FileCheck& file : set.files) {
    if (file.status == par2::FileStatus::Complete || &file == info) continue;
    if (std::none_of(plan.pieces.begin(), plan.pieces.end(), [&](const std::string& piece) {
          return EqualsIgnoringCase(LastComponent(piece), file.entry.name);
        })) {
      const std::string index = plan.triple.InDir(plan.Par2Index());
      Say(MessageKind::Error, Format(Tr(text::kBadInfoFile), index), index);
      return 0;
    }
  }
  if (!set.Repairable()) {
    std::vector<std::string> lost = bad;
    if (infoBad) lost.push_back(plan.infoName);
    // With the info file's bytes known, a repair puts it back first, and
    // the recovery slices may then do for the pieces.
    const bool afterInfo = infoBad && !plan.infoKnown.empty() &&
                           set.MissingSlices() - info->LostSlices() <= set.recovery.size();
    if (afterInfo && plan.purpose == JoinPlan::Purpose::Repair) return -2;
    return SayTooLittleRecovery(
        set, lost, afterInfo ? Format(Tr(text::kInfoNeedsRepair), plan.infoName) : std::string());
  }
  par2::TemporaryOutputs aside(files_, plan.JoinedFolder());
  SetOutputs named(outputs, names, whole, aside);
  const int repaired = RepairRecovery(plan, set, named, quick);
  if (repaired != 1) return repaired;
  plan.infoRebuilt = infoBad;
  if (infoBad) plan.infoEntry = LastComponent(plan.infoName);
  plan.rebuilt = bad;
  return MakeEmptyPieces(plan, outputs, empty, bad);
}

int PieceSetEngine::MakeEmptyPieces(JoinPlan& plan, par2::OutputFiles& outputs,
                                    const std::vector<std::string>& empty,
                                    std::vector<std::string>& bad) {
  for (const std::string& piece : empty) {
    std::error_code error;
    if (!outputs.Create(LastComponent(piece), error)) {
      SayFailure(Tr(text::kCannotOpen), piece, error);
      return 0;
    }
    bad.push_back(piece);
  }
  // In the set's order.
  std::vector<std::string> rebuilt;
  for (const std::string& piece : plan.pieces)
    if (std::find(bad.begin(), bad.end(), piece) != bad.end()) rebuilt.push_back(piece);
  bad = rebuilt;
  plan.rebuilt = std::move(rebuilt);
  return 1;
}

int PieceSetEngine::RebuildForJoin(JoinPlan& plan) {
  plan.readFrom.clear();
  plan.rebuiltFiles = std::make_unique<par2::TemporaryOutputs>(files_, plan.JoinedFolder());
  std::vector<std::string> bad;
  // With a manifest the join checks every piece it reads: the pieces of the
  // right length are taken as they are, and only a damaged one found later
  // needs them all read.
  int rebuilt =
      RebuildPieces(plan, *plan.rebuiltFiles, bad, !plan.digests.empty() && !plan.damageFound);
  if (rebuilt == -1) {
    plan.rebuiltFiles = std::make_unique<par2::TemporaryOutputs>(files_, plan.JoinedFolder());
    rebuilt = RebuildPieces(plan, *plan.rebuiltFiles, bad);
  }
  if (rebuilt != 1) return rebuilt;
  if (const std::error_code error = plan.rebuiltFiles->CloseAll()) {
    SayFailure(Tr(text::kCannotWrite), error);
    return 0;
  }
  plan.readFrom.assign(plan.pieces.size(), {});
  for (std::size_t i = 0; i < plan.pieces.size(); ++i)
    plan.readFrom[i] = plan.rebuiltFiles->TemporaryOf(LastComponent(plan.pieces[i]));
  return 1;
}

namespace {

// Pieces rebuilt in place: temporaries of the set's commit. The info file
// goes in place last, and a check that leaves it to a repair rebuilds it
// into `aside` (null for a repair), which drops it.
class PiecesInPlace : public par2::OutputFiles {
 public:
  PiecesInPlace(PendingFiles& pending, const Folder& folder, std::string info,
                par2::TemporaryOutputs* aside)
      : pending_(pending), folder_(folder), info_(std::move(info)), aside_(aside) {}
  File* Create(const std::string& name, std::error_code& error) override {
    int rank = kPieceRank;
    if (!info_.empty() && name == info_) {
      if (aside_) return aside_->Create(name, error);
      rank = kInfoRank;
    }
    File* file = pending_.Create(folder_, name, rank, error);
    if (file) created.push_back(file);
    return file;
  }
  std::vector<File*> created;

 private:
  PendingFiles& pending_;
  const Folder& folder_;
  std::string info_;
  par2::TemporaryOutputs* aside_;
};

}  // namespace

int PieceSetEngine::RebuildInPlace(JoinPlan& plan, std::vector<std::string>& bad) {
  // The rebuilt pieces get what their set's pieces have.
  for (std::size_t i = 0; i < plan.pieces.size(); ++i) {
    FileInfo info;
    if (!files_.StatAt(plan.folder, LastComponent(plan.pieces[i]), info) && info.regular) {
      plan.permissions = info.permissions;
      plan.modified = info.modified;
      break;
    }
  }
  const bool repair = plan.purpose == JoinPlan::Purpose::Repair;
  par2::TemporaryOutputs aside(files_, plan.folder);
  PiecesInPlace outputs(*plan.pending, plan.folder,
                        plan.triple.numbered ? std::string() : LastComponent(plan.infoName),
                        repair ? nullptr : &aside);
  const int rebuilt = RebuildPieces(plan, outputs, bad);
  if (rebuilt == 0 || rebuilt == -2) return rebuilt;
  for (File* file : outputs.created) {
    KeepTime(plan, *file);
    if (!FinishOutput(plan, *file, Tr(text::kCannotWrite))) return 0;
  }
  // A repair also puts right the set's own files that the pieces tell.
  bool more = false;
  if (repair && !RewriteSetFiles(plan, more)) return 0;
  if (outputs.created.empty() && !more) return 2;
  if (Cancelled()) return 0;
  plan.pending->SetJournal(plan.folder, LastComponent(plan.triple.JournalName()));
  if (const std::error_code error = plan.pending->Commit()) {
    SayFailure(Tr(text::kCannotWrite), error);
    return 0;
  }
  return 1;
}

int PieceSetEngine::RewriteSetFiles(JoinPlan& plan, bool& wrote) {
  if (!plan.digests.empty()) {
    // Each piece as it stands after the repair, against its line.
    std::vector<std::size_t> all(plan.pieces.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    std::vector<std::string> digests;
    if (!HashPieces(plan, all, true, digests)) return 0;
    std::vector<std::string> right(plan.pieces.size());
    for (std::size_t i = 0; i < plan.pieces.size(); ++i) {
      if (digests[i] == plan.digests[i]) continue;
      if (!plan.Confirmed(i)) {
        plan.unconfirmed.push_back(i);
        continue;
      }
      right[i] = digests[i];
      plan.manifestWrong[i] = digests[i];
    }
    if (!plan.manifestWrong.empty()) {
      std::vector<std::string> names;
      for (const std::string& piece : plan.pieces) names.push_back(Utf8Of(LastComponent(piece)));
      // Every other line as it was: the PAR2 files' too.
      const std::string text = WithDigests(plan.manifestText, names, right);
      File* file = CreateOutput(plan, plan.manifestName, kManifestRank, Tr(text::kCannotWrite));
      if (!file) return 0;
      if (const std::error_code error = files_.WriteAll(*file, text.data(), text.size())) {
        SayFailure(Tr(text::kCannotWrite), error);
        return 0;
      }
      if (!FinishOutput(plan, *file, Tr(text::kCannotWrite))) return 0;
      wrote = true;
    }
  }
  // An info file gone that the recovery files don't hold, as the join
  // batch file records it; one that is there, though not an info file, may
  // be anyone's and stays.
  if (plan.infoLost && !plan.infoPresent && !plan.infoRebuilt && !plan.infoWritten &&
      plan.infoSource == JoinPlan::InfoSource::Batch) {
    const std::string text = InfoText(plan.info.ext, plan.info.count);
    File* file = CreateOutput(plan, plan.infoName, kInfoRank, Tr(text::kCannotWrite));
    if (!file) return 0;
    if (const std::error_code error = files_.WriteAll(*file, text.data(), text.size())) {
      SayFailure(Tr(text::kCannotWrite), error);
      return 0;
    }
    KeepTime(plan, *file);
    if (!FinishOutput(plan, *file, Tr(text::kCannotWrite))) return 0;
    plan.infoWritten = true;
    wrote = true;
  }
  return 1;
}

int PieceSetEngine::PutInfoBack(JoinPlan& plan) {
  // As the pieces have it.
  for (const std::string& piece : plan.pieces) {
    FileInfo info;
    if (!files_.StatAt(plan.folder, LastComponent(piece), info) && info.regular) {
      plan.permissions = info.permissions;
      plan.modified = info.modified;
      break;
    }
  }
  PendingFiles pending(files_);
  std::error_code error;
  File* file = pending.Create(plan.folder, LastComponent(plan.infoName), kInfoRank, error);
  if (!file) {
    SayFailure(Tr(text::kCannotWrite), error);
    return 0;
  }
  if ((error = files_.WriteAll(*file, plan.infoKnown.data(), plan.infoKnown.size()))) {
    SayFailure(Tr(text::kCannotWrite), error);
    return 0;
  }
  KeepTime(plan, *file);
  if (!FinishOutput(plan, *file, Tr(text::kCannotWrite))) return 0;
  if (Cancelled()) return 0;
  if ((error = pending.Commit())) {
    SayFailure(Tr(text::kCannotWrite), error);
    return 0;
  }
  plan.infoWritten = true;
  return 1;
}

int PieceSetEngine::HashPieces(JoinPlan& plan, const std::vector<std::size_t>& which, bool pending,
                               std::vector<std::string>& digests) {
  digests.assign(plan.pieces.size(), {});
  if (!StartHasher(plan)) return 0;
  PieceHasher& hasher = *plan.hasher;
  std::error_code failure;
  std::string failed;
  auto take = [&](const std::vector<PieceHasher::Result>& results) {
    for (const PieceHasher::Result& result : results) {
      digests[result.index] = result.digest;
      if (result.error && !failure) {
        failure = result.error;
        failed = plan.pieces[result.index];
      }
    }
  };
  constexpr std::chrono::milliseconds kTick{10};
  for (const std::size_t i : which) {
    if (Cancelled()) break;
    // A piece rebuilt is read from its temporary while it is not yet in place.
    const std::string entry = LastComponent(plan.pieces[i]);
    const std::string temporary =
        pending ? plan.pending->TemporaryName(plan.folder, entry) : std::string();
    File piece;
    FileInfo info;
    if (const std::error_code error =
            files_.OpenRead(plan.folder, temporary.empty() ? entry : temporary, piece, &info)) {
      plan.hasher.reset();
      SayFailure(Tr(text::kCannotOpen), plan.pieces[i], error);
      return 0;
    }
    while (hasher.Pending() >= hasher.Window() && !Cancelled()) take(hasher.TakeSome(kTick));
    hasher.Add(i, std::move(piece), 0, info.size);
  }
  while (hasher.Pending() > 0 && !Cancelled()) take(hasher.TakeSome(kTick));
  plan.hasher.reset();
  if (Cancelled()) return 0;
  if (failure) {
    SayFailure(Tr(text::kCannotReadFile), failed, failure);
    return 0;
  }
  return 1;
}

int PieceSetEngine::Repair(const JoinRequest& request) {
  JoinPlan plan;
  plan.purpose = JoinPlan::Purpose::Repair;
  Operation operation(*this, plan);
  if (!PlanJoin(request, plan)) return 0;
  if (plan.par2Files.empty()) {
    const std::string index = plan.triple.InDir(plan.triple.base + ".par2");
    Say(MessageKind::Error, Format(Tr(text::kNoRecovery), index), index);
    return 0;
  }
  std::vector<std::string> bad;
  int rebuilt = RebuildInPlace(plan, bad);
  // Too few recovery slices for the pieces and the info file, whose bytes
  // are known: it goes in place first, on its own, and the slices then go
  // to the pieces alone.
  if (rebuilt == -2) rebuilt = PutInfoBack(plan) ? RebuildInPlace(plan, bad) : 0;
  if (rebuilt <= 0) return 0;
  // What was put right, a line each.
  std::string done;
  auto add = [&](const std::string& line) {
    if (!done.empty()) done += '\n';
    done += line;
  };
  if (!plan.rebuilt.empty()) add(FormatText(Tr(text::kRepairDone), NameList(plan.rebuilt)));
  if (plan.infoRebuilt || plan.infoWritten) add(Format(Tr(text::kInfoRestored), plan.infoName));
  if (!plan.manifestWrong.empty())
    add(FormatText(Tr(text::kManifestRewritten), Utf8Of(plan.manifestName),
                   NameList(ManifestWrongPieces(plan))));
  // What could not be: a piece the manifest has other bytes for and no
  // recovery file holds, an info file nothing records.
  std::string problem;
  if (!plan.unconfirmed.empty()) {
    problem = Format(Tr(text::kPieceDamaged), plan.pieces[plan.unconfirmed.front()]);
  } else if (plan.infoLost && !plan.infoRebuilt && !plan.infoWritten) {
    problem = InfoProblem(plan);
  }
  if (!problem.empty()) {
    Say(MessageKind::Error, done.empty() ? problem : problem + '\n' + done);
    return 0;
  }
  if (done.empty()) {
    Say(MessageKind::Notice, Tr(text::kNothingToRepair));
    return 1;
  }
  Say(MessageKind::Notice, done);
  return 1;
}

int PieceSetEngine::JoinTo(const JoinRequest& request, const ByteSink& write) {
  JoinPlan plan;
  plan.purpose = JoinPlan::Purpose::Stream;
  Operation operation(*this, plan);
  if (!PlanJoin(request, plan)) return 0;
  if (!plan.par2Files.empty() && (PieceMissing(plan) || plan.digests.empty()) &&
      (!RebuildForJoin(plan) || !InfoAsRecorded(plan)))
    return 0;
  if (!CheckPieces(plan)) return 0;
  const bool checked = !plan.digests.empty();
  const std::size_t chunk = files_.CopyChunk();
  const std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[chunk]);
  if (!buffer) {
    Say(MessageKind::Error, Tr(text::kNoMemory));
    return 0;
  }
  BeginProgress(plan.total);
  std::uint64_t done = 0;
  for (std::size_t i = 0; i < plan.pieces.size(); ++i) {
    const std::string& piece = plan.pieces[i];
    if (!OpenWorkFile(plan.ReadFolder(i), plan.ReadName(i))) return 0;
    // Once to check, once to write, hashed again: the bytes that go out are
    // the piece as it was split, or the output stops there.
    for (const bool out : checked ? std::vector<bool>{false, true} : std::vector<bool>{true}) {
      Sha256 hash;
      if (!hash.Ok()) {
        Say(MessageKind::Error, Tr(text::kNoMemory));
        return 0;
      }
      for (std::uint64_t at = 0; at < WorkSize;) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, WorkSize - at));
        std::size_t got = 0;
        std::error_code error = files_.ReadAt(WorkFile, at, buffer.get(), want, got);
        if (error) {
          SayFailure(Tr(text::kCannotReadFile), piece, error);
          return 0;
        }
        // A piece that ends early has changed since it was measured.
        if (got == 0) {
          Say(MessageKind::Error, Format(Tr(text::kPieceChanged), piece), piece);
          return 0;
        }
        hash.Update(buffer.get(), got);
        if (out) {
          if (!write(buffer.get(), got)) return 0;
          done += got;
          if (progressActive_) progress_->Advance(done);
          if (Cancelled()) return 0;
        }
        at += got;
      }
      const std::string digest = hash.HexDigest();
      const auto confirmed = plan.manifestWrong.find(i);
      if (checked && digest != plan.digests[i] &&
          (confirmed == plan.manifestWrong.end() || digest != confirmed->second)) {
        // Found before any of its bytes went out: rebuilt, and read again.
        if (!out && !plan.par2Files.empty() && !plan.fullyChecked) {
          WorkFile.Close();
          plan.damageFound = true;
          const int rebuilt = RebuildForJoin(plan);
          if (rebuilt == 0 || !InfoAsRecorded(plan)) return 0;
          if (rebuilt == 1 || plan.Confirmed(i)) break;
        }
        // Bytes the recovery files confirm: the manifest's line is damaged.
        if (!out && plan.fullyChecked && plan.Confirmed(i)) {
          plan.manifestWrong[i] = digest;
          continue;
        }
        Say(MessageKind::Error, Format(Tr(text::kPieceDamaged), piece), piece);
        return 0;
      }
    }
    if (!WorkFile) {
      --i;  // the rebuilt piece, from its start
      continue;
    }
    WorkFile.Close();
  }
  // Nothing else is said of a join to a stream: what is damaged of the
  // set's own files is, as a warning.
  if (const std::string problems = SetFileProblems(plan); !problems.empty())
    Say(MessageKind::Warning, problems);
  return 1;
}

int PieceSetEngine::PlanJoin(const JoinRequest& request, JoinPlan& plan) {
  std::string first = request.firstPiece;
  if (first.empty()) {
    Say(MessageKind::Error, Tr(text::kChooseFirstPiece));
    return 0;
  }
  const PathTriple given = SplitPath(first);
  if (const std::error_code error = files_.OpenFolder(given.Folder(), plan.folder)) {
    Say(MessageKind::Error, Format(Tr(text::kFirstPieceMissing), first), first, error);
    return 0;
  }
  FolderNames names(files_, plan.folder);
  const bool numbered = request.anyPiece && given.ext.size() >= 3 && IsDigitText(given.ext);
  // The set's lock first: a commit of the set that a kill cut short is
  // finished or taken back before any of its files is looked at. Another
  // run holding the set shows as its first file, the info file of ours.
  if (!LockSet(plan, given, numbered ? first : names.Find(given.InfoName()))) return 0;
  if (request.anyPiece && !numbered && given.ext.size() == 3 &&
      (given.ext[0] == 'D' || given.ext[0] == 'd') && IsDigitText(given.ext.substr(1))) {
    // Any piece of ours stands for its set's first.
    first = names.Find(given.PieceName(0));
  }
  if (!request.outputDir.empty() && !OpenOutputFolder(request.outputDir, plan.joinedFolder))
    return 0;
  if (numbered) {
    if (!PlanNumbered(first, plan)) return 0;
  } else {
    // A first piece that is gone may be rebuilt from the set's PAR2 files.
    const bool rebuildable =
        (EndsWith(first, ".D00") || EndsWith(first, ".d00")) &&
        files_.Lookup(plan.folder, LastComponent(first)) &&
        !recovery::FindPar2Files(files_, plan.folder, SplitPath(first).base).empty();
    if (!rebuildable && !CheckFirstPiece(plan.folder, first)) return 0;
    plan.triple = SplitPath(first);
    // A piece given in another letter case (on a folder that ignores case,
    // or where only the other case is there) names a set whose PAR2 files,
    // and the names they and the manifest hold, are in the case found.
    plan.triple.base = SetBaseAsFound(files_, plan.folder, plan.triple);
    plan.infoName = names.Find(plan.triple.InfoName());
    plan.batchName = names.Find(plan.triple.BatchName());
    plan.manifestName = names.Find(plan.triple.ManifestName());
    // One that is gone is put back in the letter case the set's other files
    // have, as on a medium that keeps names in upper case only.
    if (!files_.Exists(plan.folder, LastComponent(plan.infoName))) {
      for (const std::string& other : {plan.manifestName, plan.batchName}) {
        const std::string ext = SplitPath(other).ext;
        if (files_.Exists(plan.folder, LastComponent(other)) && ext != LowerAscii(ext) &&
            ext.find_first_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos)
          plan.infoName = plan.triple.InDir(plan.triple.base + ".EXT");
      }
    }
    // Before the info file may be rebuilt beside them.
    RemoveStaleTemporaries(plan.folder, AllSetNames(plan.triple), plan.triple.base);
    plan.par2Files = recovery::FindPar2Files(files_, plan.folder, plan.triple.base);
    if (!SettleInfo(plan)) return 0;
    plan.joined = JoinedName(plan.triple, plan.info);
    for (int i = 0; i < plan.info.count; ++i)
      plan.pieces.push_back(names.Find(plan.triple.PieceName(i)));
  }
  // Where names of one piece differ only in case (a folder that tells case
  // apart), which is the piece is anyone's guess: the join names both and
  // stops.
  bool setIgnoresCase = false;
  files_.NamesIgnoreCase(plan.folder, setIgnoresCase);
  for (const std::string& piece : setIgnoresCase ? std::vector<std::string>() : plan.pieces) {
    const std::vector<std::string> others = names.OthersInCase(piece);
    if (!others.empty()) {
      Say(MessageKind::Error, Format(Tr(text::kTwoNamesInCase), piece, others.front()), piece);
      return 0;
    }
  }
  plan.manifestName = names.Find(plan.triple.ManifestName());
  if (!request.outputDir.empty()) {
    PathTriple out = SplitPath(plan.joined);
    InFolder(out, request.outputDir);
    plan.joined = out.InDir(LastComponent(plan.joined));
  }
  // The joined file's name is found as its folder finds names: on one that
  // tells letter case apart, a file differing from it only in case is
  // someone else's and stays.
  files_.NamesIgnoreCase(plan.JoinedFolder(), plan.joinedIgnoresCase);
  plan.joinedFound = plan.joinedIgnoresCase
                         ? FolderNames(files_, plan.JoinedFolder()).Find(plan.joined)
                         : plan.joined;
  if (numbered) RemoveStaleTemporaries(plan.folder, AllSetNames(plan.triple), plan.triple.base);
  // There too, the pieces a join rebuilt into the folder of -C.
  std::vector<std::string> joinedNames;
  if (plan.infoSource != JoinPlan::InfoSource::Count)
    joinedNames.push_back(LastComponent(plan.joinedFound));
  if (plan.joinedFolder)
    for (const std::string& piece : plan.pieces) joinedNames.push_back(LastComponent(piece));
  RemoveStaleTemporaries(plan.JoinedFolder(), joinedNames);
  plan.par2Files = recovery::FindPar2Files(files_, plan.folder, plan.triple.base);
  return ReadManifest(plan);
}

int PieceSetEngine::SettleInfo(JoinPlan& plan) {
  std::string text;
  const std::error_code error =
      ReadEntry(plan.folder, LastComponent(plan.infoName), kMaxInfoSize, text);
  if (!error) {
    // The text whole: a zero byte or any other control character in it is
    // no text the writer writes.
    if (const std::optional<InfoContent> parsed = ParseInfoText(text)) {
      plan.info = *parsed;
      return CheckInfo(plan);
    }
    plan.infoPresent = true;
  } else if (error != std::errc::no_such_file_or_directory) {
    // Unreadable, too long to be one, or no file: said as it always was.
    return ReadInfoFile(plan.folder, plan.infoName, plan.info);
  }
  // Gone, or not an info file: the set's other files tell what it told.
  plan.infoLost = true;
  int listed = 0;
  if (!plan.par2Files.empty()) {
    const int read = InfoFromRecovery(plan, listed);
    if (read == 0) return 0;
    if (read == 1) {
      plan.infoSource = JoinPlan::InfoSource::Recovery;
      return 1;
    }
  }
  listed = std::max(listed, ManifestCount(plan));
  // A batch file of ours for no fewer pieces than any list names.
  if (const std::optional<InfoContent> batch = InfoFromBatch(plan);
      batch && batch->count >= listed) {
    plan.info = *batch;
    plan.infoSource = JoinPlan::InfoSource::Batch;
    return 1;
  }
  // Nothing tells even the count: said as it always was.
  if (listed == 0) return ReadInfoFile(plan.folder, plan.infoName, plan.info);
  // The count alone: enough to check the pieces and rebuild them, not to
  // name the joined file (a join to a stream needs no name).
  plan.info.count = listed;
  plan.info.ext.clear();
  plan.infoSource = JoinPlan::InfoSource::Count;
  if (plan.purpose == JoinPlan::Purpose::Join) {
    Say(MessageKind::Error, Format(Tr(text::kInfoCannotJoin), plan.infoName), plan.infoName);
    return 0;
  }
  return 1;
}

int PieceSetEngine::CheckInfo(JoinPlan& plan) {
  // What the set's small files say against it: a batch file of ours for
  // another extension or count, or a manifest naming more pieces, make it
  // doubtful; a repair, which reads every file of the set, always doubts.
  if (plan.par2Files.empty()) return 1;
  const std::optional<InfoContent> batch = InfoFromBatch(plan);
  const bool doubtful =
      plan.purpose == JoinPlan::Purpose::Repair ||
      (batch && (batch->ext != plan.info.ext || batch->count != plan.info.count)) ||
      ManifestCount(plan) > plan.info.count;
  if (!doubtful) return 1;
  // The recovery files decide where they hold it; otherwise its word stands.
  int listed = 0;
  const InfoContent read = plan.info;
  const int rebuilt = InfoFromRecovery(plan, listed);
  if (rebuilt == 0) return 0;
  if (rebuilt == 2) {
    plan.info = read;
    return 1;
  }
  plan.infoLost = plan.infoPresent = true;
  plan.infoSource = JoinPlan::InfoSource::Recovery;
  return 1;
}

int PieceSetEngine::InfoFromRecovery(JoinPlan& plan, int& listed) {
  // A join never writes the set's own files: the info file is rebuilt
  // under a temporary name where the join writes, read, and dropped with
  // the rest of what was rebuilt with it (the pieces are rebuilt again as
  // the join needs them). A repair puts it in place with the pieces.
  for (bool quick = true;; quick = false) {
    par2::SetCheck set;
    // Recovery files that can't be read leave the other files to tell.
    if (!CheckRecovery(plan, set, quick, true)) return Cancelled() ? 0 : 2;
    for (const par2::FileCheck& file : set.files) {
      const int number = PieceNumber(file.entry.name, plan.triple.base);
      if (number >= 0) listed = std::max(listed, number + 1);
    }
    const par2::FileCheck* info = InfoEntry(plan, set);
    // Sets split before the recovery files held the info file, and an info
    // file whose very bytes they hold.
    if (!info || info->status == par2::FileStatus::Complete || InfoAsFound(plan, *info)) return 2;
    // The batch file's extension and count, where they make the bytes the
    // recovery files record, need no rebuilding.
    if (const std::optional<InfoContent> batch = InfoFromBatch(plan)) {
      const std::string text = InfoText(batch->ext, batch->count);
      if (text.size() == info->entry.length &&
          par2::Md5::Of(text.data(), text.size()) == info->entry.hash) {
        plan.info = *batch;
        plan.infoKnown = text;
        return 1;
      }
    }
    if (!set.Repairable()) {
      // The pieces in their order, the info file last.
      std::vector<std::pair<int, std::string>> lost;
      for (const par2::FileCheck& file : set.files)
        if (file.status != par2::FileStatus::Complete && &file != info)
          lost.emplace_back(PieceNumber(file.entry.name, plan.triple.base),
                            plan.triple.InDir(file.entry.name));
      std::sort(lost.begin(), lost.end());
      std::vector<std::string> names;
      for (const auto& [number, name] : lost) names.push_back(name);
      names.push_back(plan.infoName);
      return SayTooLittleRecovery(set, names);
    }
    par2::TemporaryOutputs outputs(files_, plan.JoinedFolder());
    const int repaired = RepairRecovery(plan, set, outputs, quick);
    if (repaired == -1) continue;
    if (repaired == 0) return 0;
    if (const std::error_code error = outputs.CloseAll()) {
      SayFailure(Tr(text::kCannotWrite), error);
      return 0;
    }
    std::string text;
    if (ReadEntry(plan.JoinedFolder(), outputs.TemporaryOf(info->entry.name), kMaxInfoSize, text))
      return 2;
    const std::optional<InfoContent> parsed = ParseInfoText(text);
    if (!parsed) return 2;
    plan.info = *parsed;
    plan.infoKnown = text;
    return 1;
  }
}

int PieceSetEngine::ManifestCount(const JoinPlan& plan) {
  std::string text;
  if (ReadEntry(plan.folder, LastComponent(plan.manifestName), kMaxManifestSize, text)) return 0;
  const std::string base = Utf8Of(plan.triple.base);
  int count = 0;
  for (const std::string& name : ManifestNames(text))
    count = std::max(count, PieceNumber(name, base) + 1);
  return count;
}

std::optional<InfoContent> PieceSetEngine::InfoFromBatch(const JoinPlan& plan) {
  std::string bytes;
  if (ReadEntry(plan.folder, LastComponent(plan.batchName), kMaxInfoSize * 16, bytes))
    return std::nullopt;
  const std::optional<std::string> text = FromCodePage932(bytes);
  if (!text) return std::nullopt;
  // The line that copies the first piece names the joined file:
  // copy /b BASE.D00 TARGET > NUL, each name bare or quoted with its
  // percent signs doubled.
  auto argument = [](const std::string& line, std::size_t& at) -> std::optional<std::string> {
    std::string name;
    if (at < line.size() && line[at] == '"') {
      for (++at; at < line.size() && line[at] != '"'; ++at) {
        if (line[at] == '%' && at + 1 < line.size() && line[at + 1] == '%') ++at;
        name += line[at];
      }
      if (at == line.size()) return std::nullopt;
      ++at;
    } else {
      const std::size_t end = std::min(line.find(' ', at), line.size());
      name = line.substr(at, end - at);
      at = end;
    }
    return name;
  };
  constexpr std::string_view kCopy = "copy /b ", kToNul = " > NUL";
  std::optional<std::string> first, target;
  int count = 0;
  for (std::size_t at = 0; at < text->size();) {
    const std::size_t end = std::min(text->find("\r\n", at), text->size());
    const std::string line = text->substr(at, end - at);
    at = end + 2;
    if (line.compare(0, kCopy.size(), kCopy) != 0) continue;
    if (count++ > 0) continue;
    std::size_t in = kCopy.size();
    first = argument(line, in);
    if (!first || in >= line.size() || line[in] != ' ') return std::nullopt;
    ++in;
    target = argument(line, in);
    if (!target || line.substr(in) != kToNul) return std::nullopt;
  }
  // Its base, as the batch file spells it, is this set's in any letter case.
  const std::string base = Utf8Of(plan.triple.base);
  if (!first || first->size() != base.size() + 4 || !EqualsIgnoringCase(*first, base + ".D00") ||
      first->compare(base.size(), 4, ".D00") != 0)
    return std::nullopt;
  const std::string spelled = first->substr(0, base.size());
  std::string ext;
  if (*target != spelled) {
    if (target->compare(0, spelled.size() + 1, spelled + ".") != 0) return std::nullopt;
    ext = target->substr(spelled.size() + 1);
  }
  const std::optional<std::string> baseName = Utf8ToName(spelled), extName = Utf8ToName(ext);
  if (!baseName || !extName || BuildJoinBatch(*baseName, *extName, count) != bytes)
    return std::nullopt;
  // An extension and count an info file can hold.
  const std::optional<InfoContent> info = ParseInfoText(InfoText(*extName, count));
  if (!info || info->count != count || info->ext != *extName) return std::nullopt;
  return info;
}

int PieceSetEngine::PlanNumbered(const std::string& piece, JoinPlan& plan) {
  if (!CheckGivenPiece(plan.folder, piece)) return 0;
  PathTriple& triple = plan.triple;
  triple = SplitPath(piece);
  triple.numbered = true;
  triple.digits = static_cast<int>(triple.ext.size());
  triple.ext.clear();
  // The numbers present, of this width: NAME.000 starts a set of GNU
  // split's, NAME.001 any other.
  std::vector<std::string> entries;
  files_.ListFolder(plan.folder, entries);
  std::vector<long> numbers;
  const std::string prefix = triple.base + ".";
  for (const std::string& entry : entries) {
    if (entry.size() != prefix.size() + static_cast<std::size_t>(triple.digits) ||
        entry.compare(0, prefix.size(), prefix) != 0 || !IsDigitText(entry.substr(prefix.size())))
      continue;
    numbers.push_back(ParseLong(entry.substr(prefix.size())));
  }
  std::sort(numbers.begin(), numbers.end());
  triple.firstNumber = !numbers.empty() && numbers.front() == 0 ? 0 : 1;
  int count = 0;
  while (std::binary_search(numbers.begin(), numbers.end(), triple.firstNumber + count)) ++count;
  // With PAR2 files a gap is a piece to rebuild.
  if (!numbers.empty() && numbers.back() >= triple.firstNumber + count &&
      !recovery::FindPar2Files(files_, plan.folder, triple.base).empty())
    count = static_cast<int>(numbers.back() - triple.firstNumber + 1);
  // A number after a gap would otherwise be left out without a word.
  if (count == 0 || (!numbers.empty() && numbers.back() >= triple.firstNumber + count)) {
    const std::string missing = triple.PieceName(count);
    Say(MessageKind::Error, Format(Tr(text::kCannotOpen), missing), missing);
    return 0;
  }
  plan.info.count = count;
  plan.joined = triple.InDir(triple.base);
  for (int i = 0; i < count; ++i) plan.pieces.push_back(triple.PieceName(i));
  return 1;
}

int PieceSetEngine::ReadManifest(JoinPlan& plan) {
  // Older sets, and sets split without one, have no manifest.
  if (!files_.Exists(plan.folder, LastComponent(plan.manifestName))) return 1;
  std::string text;
  if (!ReadSmallFile(plan.folder, plan.manifestName, kMaxManifestSize, text)) return 0;
  plan.manifestText = text;
  // The set's PAR2 files have lines of their own, in the letter case of the
  // split whatever the folder's is now; the pieces are judged.
  text = recovery::WithoutPar2Lines(text, plan.triple.base);
  // Where recovery files can tell a damaged line from a damaged piece, a
  // piece's line with a damaged digest is read as one that differs.
  const bool damagedDigests = !plan.par2Files.empty();
  std::vector<std::string> pieceNames;
  for (const std::string& piece : plan.pieces) {
    const std::string name = LastComponent(piece);
    pieceNames.push_back(NameToUtf8(name).value_or(name));
  }
  if (NamesNoneOf(text, pieceNames)) {
    plan.manifestName.clear();  // not the set's: never checked, never deleted
    return 1;
  }
  const auto digests = ParseManifest(text, pieceNames, damagedDigests);
  if (!digests) {
    // A numbered set ends at its first missing number: a manifest that also
    // lists that piece is sound, and the piece is what is missing.
    if (plan.triple.numbered && !plan.par2Files.empty()) {
      // With PAR2 files, the pieces the manifest lists after the last one
      // found are pieces to rebuild.
      std::vector<std::string> more = pieceNames;
      std::vector<std::string> paths = plan.pieces;
      while (static_cast<int>(paths.size()) < kMaxNumberedPieces) {
        paths.push_back(plan.triple.PieceName(static_cast<int>(paths.size())));
        const std::string name = LastComponent(paths.back());
        more.push_back(NameToUtf8(name).value_or(name));
        if (const auto found = ParseManifest(text, more, damagedDigests)) {
          plan.pieces = paths;
          plan.info.count = static_cast<int>(paths.size());
          plan.digests = *found;
          return 1;
        }
      }
    }
    if (plan.triple.numbered) {
      const std::string missing = plan.triple.PieceName(static_cast<int>(plan.pieces.size()));
      const std::string name = LastComponent(missing);
      pieceNames.push_back(NameToUtf8(name).value_or(name));
      if (ParseManifest(text, pieceNames, damagedDigests)) {
        std::error_code error = files_.Lookup(plan.folder, name);
        if (!error) error = std::make_error_code(std::errc::no_such_file_or_directory);
        SayFailure(Tr(text::kCannotOpen), missing, error);
        return 0;
      }
    }
    // Every line a piece of the set's, but more or fewer of them than the
    // info file counts: the two disagree, whichever is wrong.
    if (!plan.triple.numbered && ListsOtherCount(plan, text)) {
      Say(MessageKind::Error, Format(Tr(text::kCountDisagrees), plan.infoName, plan.manifestName),
          plan.infoName);
      return 0;
    }
    Say(MessageKind::Error, Format(Tr(text::kBadInfoFile), plan.manifestName), plan.manifestName);
    return 0;
  }
  plan.digests = *digests;
  // A piece the manifest has no line for can't be checked. With recovery
  // files the line is one to put right, as a damaged one is.
  if (plan.par2Files.empty()) {
    const auto unlisted = std::find(plan.digests.begin(), plan.digests.end(), std::string());
    if (unlisted != plan.digests.end()) {
      if (!plan.triple.numbered && ListsOtherCount(plan, text)) {
        Say(MessageKind::Error, Format(Tr(text::kCountDisagrees), plan.infoName, plan.manifestName),
            plan.infoName);
      } else if (std::all_of(plan.digests.begin(), plan.digests.end(),
                             [](const std::string& digest) { return digest.empty(); })) {
        Say(MessageKind::Error, Format(Tr(text::kBadInfoFile), plan.manifestName),
            plan.manifestName);
      } else {
        const std::string& piece =
            plan.pieces[static_cast<std::size_t>(unlisted - plan.digests.begin())];
        Say(MessageKind::Error, Format(Tr(text::kManifestLacksPiece), plan.manifestName, piece),
            plan.manifestName);
      }
      return 0;
    }
  }
  return 1;
}

bool PieceSetEngine::ListsOtherCount(const JoinPlan& plan, const std::string& text) {
  const std::vector<std::string> names = ManifestNames(text);
  if (names.empty()) return false;
  std::vector<std::string> pieceNames;
  for (int k = 0; k < kMaxPieces; ++k) {
    const std::string piece = LastComponent(plan.triple.PieceName(k));
    pieceNames.push_back(NameToUtf8(piece).value_or(piece));
  }
  std::vector<bool> listed(kMaxPieces, false);
  for (const std::string& name : names) {
    const auto found = std::find_if(pieceNames.begin(), pieceNames.end(), [&](const auto& piece) {
      return EqualsIgnoringCase(name, piece);
    });
    if (found == pieceNames.end()) return false;
    const auto number = static_cast<std::size_t>(found - pieceNames.begin());
    if (listed[number]) return false;
    listed[number] = true;
  }
  // The manifest is the one to believe when the pieces there agree with it.
  int present = 0;
  while (present < kMaxPieces &&
         files_.Exists(plan.folder, LastComponent(plan.triple.PieceName(present))))
    ++present;
  return static_cast<int>(names.size()) != plan.info.count &&
         static_cast<int>(names.size()) == present;
}

PieceSetEngine::Report PieceSetEngine::JudgeDigests(JoinPlan& plan) {
  // Pieces are judged in their order, whichever copy finished first, so
  // that the first damaged piece is the one named.
  for (; plan.judged < plan.pieces.size() && !plan.digestsWritten[plan.judged].empty();
       ++plan.judged) {
    const std::string& piece = plan.pieces[plan.judged];
    if (plan.digestsWritten[plan.judged] != plan.digests[plan.judged]) {
      // Once, the set's PAR2 files may rebuild it.
      if (!plan.par2Files.empty() && !plan.fullyChecked) {
        plan.damageFound = true;
        return [] {};
      }
      // Bytes the recovery files confirm: the manifest's line is damaged.
      if (plan.Confirmed(plan.judged)) {
        plan.manifestWrong[plan.judged] = plan.digestsWritten[plan.judged];
        continue;
      }
      return
          [this, piece] { Say(MessageKind::Error, Format(Tr(text::kPieceDamaged), piece), piece); };
    }
  }
  return {};
}

int PieceSetEngine::Verify(const JoinRequest& request, std::vector<PieceCheck>& checks) {
  JoinPlan plan;
  plan.purpose = JoinPlan::Purpose::Verify;
  Operation operation(*this, plan);
  checks.clear();
  if (!PlanJoin(request, plan)) return 0;
  std::vector<std::string> bad;
  if (plan.digests.empty() && !plan.par2Files.empty()) {
    // The PAR2 files alone check the set, and rebuild what they can.
    const int rebuilt = RebuildInPlace(plan, bad);
    for (const std::string& piece : plan.pieces)
      checks.push_back({LastComponent(piece),
                        rebuilt != 0 && std::find(bad.begin(), bad.end(), piece) == bad.end(),
                        {}});
    if (rebuilt == 0) return 0;
    return SayVerdict(plan, true);
  }
  if (plan.digests.empty()) {
    Say(MessageKind::Error, Format(Tr(text::kNoManifest), plan.manifestName), plan.manifestName);
    return 0;
  }
  if (!StartHasher(plan)) return 0;
  PieceHasher& hasher = *plan.hasher;
  auto judge = [&](const std::vector<PieceHasher::Result>& results) {
    for (const PieceHasher::Result& result : results) {
      PieceCheck& check = checks[result.index];
      check.ok = !result.digest.empty() && result.digest == plan.digests[result.index];
      if (result.error) check.reason = files_.ErrorText(result.error);
    }
  };
  // A stop is looked for at least this often while pieces are hashed.
  constexpr std::chrono::milliseconds kTick{10};
  for (std::size_t i = 0; i < plan.pieces.size() && !Cancelled(); ++i) {
    checks.push_back({LastComponent(plan.pieces[i]), false, {}});
    File piece;
    FileInfo info;
    if (const std::error_code error =
            files_.OpenRead(plan.folder, LastComponent(plan.pieces[i]), piece, &info)) {
      checks.back().reason = files_.ErrorText(error);
      continue;
    }
    // A window of pieces at a time keeps the open files few; the next
    // goes in as soon as one is done.
    while (hasher.Pending() >= hasher.Window() && !Cancelled()) judge(hasher.TakeSome(kTick));
    hasher.Add(i, std::move(piece), 0, info.size);
  }
  while (hasher.Pending() > 0 && !Cancelled()) judge(hasher.TakeSome(kTick));
  if (Cancelled()) {
    // A check stopped part-way says nothing of any piece; the workers
    // stop with the hasher.
    checks.clear();
    return 0;
  }
  bool allOk = true;
  for (const PieceCheck& check : checks) allOk = allOk && check.ok;
  if (allOk || plan.par2Files.empty()) return SayVerdict(plan, allOk);
  // The pieces found bad are rebuilt from the set's PAR2 files; one they
  // find whole as it is differs from a line of the manifest that is
  // damaged.
  plan.hasher.reset();
  if (RebuildInPlace(plan, bad) == 0) return 0;
  // The pieces rebuilt, as they are now, against their lines.
  std::vector<std::size_t> rebuilt;
  for (std::size_t i = 0; i < plan.pieces.size(); ++i)
    if (std::find(bad.begin(), bad.end(), plan.pieces[i]) != bad.end()) rebuilt.push_back(i);
  std::vector<std::string> digests;
  if (!rebuilt.empty() && !HashPieces(plan, rebuilt, false, digests)) return 0;
  allOk = true;
  for (std::size_t i = 0; i < checks.size(); ++i) {
    PieceCheck& check = checks[i];
    const bool wasRebuilt = std::find(rebuilt.begin(), rebuilt.end(), i) != rebuilt.end();
    if (plan.Confirmed(i) &&
        (wasRebuilt ? digests[i] != plan.digests[i] : !check.ok && check.reason.empty())) {
      if (!wasRebuilt) check.ok = true;
      plan.manifestWrong[i] = {};
    }
    allOk = allOk && (check.ok || wasRebuilt);
  }
  return SayVerdict(plan, allOk);
}

int PieceSetEngine::SayVerdict(const JoinPlan& plan, bool piecesOk) {
  // One message: what of the set's own files is damaged, with the pieces
  // rebuilt on a line of their own.
  const std::string rebuilt = RebuiltLine(plan);
  if (const std::string problems = SetFileProblems(plan); !problems.empty()) {
    Say(MessageKind::Error, problems + rebuilt);
    return 0;
  }
  if (!rebuilt.empty()) Say(MessageKind::Notice, rebuilt.substr(1));
  return piecesOk ? 1 : 0;
}

int PieceSetEngine::CheckGivenPiece(const Folder& folder, const std::string& piece) {
  if (piece.empty()) {
    Say(MessageKind::Error, Tr(text::kChooseFirstPiece));
    return 0;
  }
  if (const std::error_code error = files_.Lookup(folder, LastComponent(piece))) {
    Say(MessageKind::Error, Format(Tr(text::kFirstPieceMissing), piece), piece, error);
    return 0;
  }
  return 1;
}

int PieceSetEngine::CheckFirstPiece(const Folder& folder, const std::string& first) {
  if (!CheckGivenPiece(folder, first)) return 0;
  if (!EndsWith(first, ".D00") && !EndsWith(first, ".d00")) {
    Say(MessageKind::Error, Format(Tr(text::kNotFirstPiece), first), first);
    return 0;
  }
  return 1;
}

int PieceSetEngine::ReadInfoFile(const Folder& folder, const std::string& infoName,
                                 InfoContent& info) {
  std::string text;
  if (!ReadSmallFile(folder, infoName, kMaxInfoSize, text)) return 0;
  // The text whole: a zero byte or any other control character in it is
  // no text the writer writes.
  const std::optional<InfoContent> parsed = ParseInfoText(text);
  if (!parsed) {
    Say(MessageKind::Error, Format(Tr(text::kBadInfoFile), infoName), infoName);
    return 0;
  }
  info = *parsed;
  return 1;
}

int PieceSetEngine::ReadSmallFile(const Folder& folder, const std::string& name, std::size_t limit,
                                  std::string& text) {
  if (!OpenWorkFile(folder, name)) return 0;
  // A longer file is not one of ours; it is never read into memory.
  if (WorkSize > limit) {
    Say(MessageKind::Error, Format(Tr(text::kBadInfoFile), name), name);
    return 0;
  }
  if (!AllocWorkBuffer(WorkSize + 1)) return 0;
  std::size_t got = 0;
  if (const std::error_code error =
          files_.ReadAt(WorkFile, 0, WorkBuffer, static_cast<std::size_t>(WorkSize), got)) {
    SayFailure(Tr(text::kCannotRead), error);
    return 0;
  }
  text.assign(reinterpret_cast<const char*>(WorkBuffer), got);
  WorkFile.Close();
  FreeWorkBuffer();
  return 1;
}

int PieceSetEngine::CheckJoinedName(const JoinPlan& plan) {
  // Writing the joined file would replace a file of the set before it is
  // read; names alone can't tell, since links and letter case give a file
  // several names.
  FileInfo joined;
  if (files_.StatAt(plan.JoinedFolder(), LastComponent(plan.joinedFound), joined)) {
    // Nothing there yet; on a folder that tells case apart a set file may
    // still hold the name in another case.
    if (plan.joinedFolder) return 1;
    bool clash = EqualsIgnoringCase(LastComponent(plan.infoName), LastComponent(plan.joined));
    for (const std::string& piece : plan.pieces)
      if (EqualsIgnoringCase(LastComponent(piece), LastComponent(plan.joined))) clash = true;
    if (!clash) return 1;
    Say(MessageKind::Error, Format(Tr(text::kJoinedIsSetName), plan.joined), plan.joined);
    return 0;
  }
  // Something else than a file, or a file nobody may write, is not replaced.
  if (!joined.regular || (joined.permissions & 0222) == 0) {
    Say(MessageKind::Error, Format(Tr(text::kCannotCreateJoined), plan.joined), plan.joined);
    return 0;
  }
  // A set is made to be carried on media that ignore letter case, where a
  // joined name equal to a set file's but for case is that file.
  auto same = [&](const std::string& name) {
    return SameAsJoined(plan, name, joined) ||
           (!plan.joinedFolder && !name.empty() &&
            EqualsIgnoringCase(LastComponent(name), LastComponent(plan.joinedFound)));
  };
  std::vector<std::string> setFiles{plan.infoName};
  setFiles.insert(setFiles.end(), plan.pieces.begin(), plan.pieces.end());
  for (const std::string& file : setFiles) {
    if (!same(file)) continue;
    // Another name of the same file (a link) is said to be one.
    if (EqualsIgnoringCase(LastComponent(file), LastComponent(plan.joinedFound)))
      Say(MessageKind::Error, Format(Tr(text::kJoinedIsSetName), plan.joined), plan.joined);
    else
      Say(MessageKind::Error, Format(Tr(text::kJoinedIsSetFile), plan.joined, file), plan.joined);
    return 0;
  }
  return 1;
}

int PieceSetEngine::CheckPieces(JoinPlan& plan) {
  // Every piece must be there before anything is written.
  for (std::size_t i = 0; i < plan.pieces.size(); ++i) {
    FileInfo info;
    if (files_.StatAt(plan.ReadFolder(i), plan.ReadName(i), info) || !info.regular) {
      // Opening says why: missing, unreadable, or not a regular file.
      if (!OpenWorkFile(plan.folder, plan.pieces[i])) return 0;
      WorkFile.Close();
    }
    if (i == 0) {
      plan.permissions = info.permissions;
      plan.modified = info.modified;
    }
    plan.total += info.size;
  }
  return 1;
}

int PieceSetEngine::AppendPieces(JoinPlan& plan) {
  std::error_code error;
  File* out = plan.pending->Create(plan.JoinedFolder(), LastComponent(plan.joinedFound), 0, error);
  if (!out) {
    SayFailure(Tr(text::kCannotCreateJoined), plan.joined, error);
    return 0;
  }
  plan.out = out;
  if (plan.digests.empty()) return AppendPiecesInOrder(plan);
  // Each piece is hashed from the very chunks written into the joined file,
  // so that what is checked is what was written, and a damaged piece stops
  // the join as soon as it shows. The pieces are read and hashed side by
  // side. Where the joined file can be written out of order without the gap
  // being filled first, each reader writes its chunks at their places; in
  // order elsewhere, from this thread.
  bool keepsHoles = false;
  const bool anywhere = !files_.KeepsHoles(*plan.out, keepsHoles) && keepsHoles;
  const std::size_t count = plan.pieces.size();
  std::vector<File> pieces(count);
  std::vector<std::uint64_t> places(count, 0), sizes(count, 0);
  // Readers that write their own chunks: all the pieces at once when they
  // are few, as for a split, else one for each processor, each reading two
  // pieces in step where there are more pieces than processors (on two
  // processors a join of 5, 90 or 98 pieces took 0.8 to 0.9 of the time);
  // each writes a chunk from its buffer before it reads the next into it.
  // Those that hand their chunks to this thread: one more than there are
  // processors, since this thread waits for chunks at times, and the readers
  // then keep every processor busy; on two processors the join takes about
  // a tenth less time so.
  const PieceCopies::Share share =
      anywhere
          ? PieceCopies::ForPieces(count, kMostAtOnce, kMostReaders)
          : PieceCopies::Share{std::min(PieceCopies::Parallel(kMostReaders) + 1, kMostReaders), 1};
  HashedReads reads(files_, share.workers, anywhere ? 1 : kBuffersEach, share.piecesEach);
  if (!reads.Ok()) {
    Say(MessageKind::Error, Tr(text::kNoMemory));
    return 0;
  }
  plan.digestsWritten.assign(count, {});
  plan.judged = 0;
  plan.manifestWrong.clear();
  BeginProgress(plan.total);
  Report failure;
  bool stopping = false;
  auto fail = [&](Report report) {
    if (!stopping) failure = std::move(report);
    stopping = true;
    reads.Stop();
  };
  std::size_t next = 0;
  std::uint64_t nextPlace = 0;
  std::uint64_t written = 0;
  while (!stopping && (next < count || written < nextPlace || plan.judged < count)) {
    // A few pieces open ahead of the first one not yet judged.
    while (next < count && next < plan.judged + 2 * std::size_t{reads.Lanes()}) {
      FileInfo info;
      const std::string& name = plan.pieces[next];
      if (const std::error_code error =
              files_.OpenRead(plan.ReadFolder(next), plan.ReadName(next), pieces[next], &info)) {
        fail([this, name, error] { SayFailure(Tr(text::kCannotOpen), name, error); });
        break;
      }
      places[next] = nextPlace;
      sizes[next] = info.size;
      nextPlace += info.size;
      if (!reads.Start(next, pieces[next], info.size, anywhere ? plan.out : nullptr,
                       places[next])) {
        fail([this] { Say(MessageKind::Error, Tr(text::kNoMemory)); });
        break;
      }
      ++next;
    }
    if (stopping) break;
    HashedReads::Chunk chunk;
    if (reads.Next(chunk, std::chrono::milliseconds(10))) {
      const std::error_code error = files_.WriteAll(*plan.out, chunk.bytes, chunk.length);
      reads.Written(chunk);
      if (error) fail([this, error] { SayFailure(Tr(text::kCannotWrite), error); });
      written += chunk.length;
    }
    if (anywhere) written = reads.WrittenByWorkers();
    for (const HashedReads::Done& done : reads.TakeDone()) {
      if (done.result.status != CopyStatus::Ok) {
        if (done.result.status != CopyStatus::Cancelled)
          fail([this, &plan, index = done.index, result = done.result, size = sizes[done.index]] {
            PieceCopyFailed(plan, index, result, size);
          });
        continue;
      }
      plan.digestsWritten[done.index] = done.digest;
      pieces[done.index].Close();
      if (Report report = JudgeDigests(plan)) fail(std::move(report));
    }
    if (progressActive_) progress_->Advance(written);
    if (!stopping && Cancelled()) fail({});
  }
  if (failure) failure();
  return stopping ? 0 : 1;
}

int PieceSetEngine::AppendPiecesInOrder(JoinPlan& plan) {
  BeginProgress(plan.total);
  std::uint64_t appended = 0;
  for (std::size_t i = 0; i < plan.pieces.size(); ++i) {
    if (Cancelled()) return 0;
    if (!OpenWorkFile(plan.ReadFolder(i), plan.ReadName(i))) return 0;
    // Without a manifest nothing checks the bytes: a piece written to while
    // it is read is seen by its size and time.
    FileInfo before;
    const bool known = !files_.Stat(WorkFile, before);
    const CopyResult copied = files_.Copy(WorkFile, 0, *plan.out, WorkSize, [&](std::uint64_t n) {
      if (progressActive_) progress_->Advance(appended + n);
      return !Cancelled();
    });
    if (copied.status != CopyStatus::Ok) return PieceCopyFailed(plan, i, copied, WorkSize);
    FileInfo after;
    if (known && (files_.Stat(WorkFile, after) || after.size != before.size ||
                  after.modified != before.modified || after.size != WorkSize)) {
      const std::string& piece = plan.pieces[i];
      Say(MessageKind::Error, Format(Tr(text::kPieceChanged), piece), piece);
      return 0;
    }
    WorkFile.Close();
    appended += WorkSize;
  }
  return 1;
}

int PieceSetEngine::PieceCopyFailed(const JoinPlan& plan, std::size_t i, const CopyResult& result,
                                    std::uint64_t size) {
  if (result.status != CopyStatus::ReadFailed) return CopyFailed(result, nullptr);
  // A piece that is shorter now than when it was opened, or gone, was cut
  // while it was read.
  const std::string& piece = plan.pieces[i];
  FileInfo now;
  if (files_.StatAt(plan.ReadFolder(i), plan.ReadName(i), now) || now.size != size) {
    Say(MessageKind::Error, Format(Tr(text::kPieceChanged), piece), piece);
    return 0;
  }
  SayFailure(Tr(text::kCannotReadFile), piece, result.error);
  return 0;
}

int PieceSetEngine::CommitJoined(JoinPlan& plan, bool durable) {
  KeepTime(plan, *plan.out);
  // Before the set goes, the joined file must be on stable storage.
  if (durable) {
    if (const std::error_code error = files_.Sync(*plan.out)) {
      SayFailure(Tr(text::kCannotWrite), error);
      return 0;
    }
  }
  if (!FinishOutput(plan, *plan.out, Tr(text::kCannotWrite))) return 0;
  // A stop asked for after the last byte was written still rolls back.
  if (Cancelled()) return 0;
  if (const std::error_code error = plan.pending->Commit()) {
    SayFailure(Tr(text::kCannotCreateJoined), plan.joined, error);
    return 0;
  }
  if (durable) {
    if (const std::error_code error = files_.SyncFolder(plan.JoinedFolder())) {
      SayFailure(Tr(text::kCannotWrite), error);
      return 0;
    }
  }
  return 1;
}

bool PieceSetEngine::SameAsJoined(const JoinPlan& plan, const std::string& name,
                                  const FileInfo& joined) {
  if (name.empty()) return false;
  const std::string entry = LastComponent(name);
  // Where the folder ignores letter case, a name equal but for case is the
  // same entry, whatever identity the file system gives it under each.
  if (!plan.joinedFolder && plan.joinedIgnoresCase &&
      EqualsIgnoringCase(entry, LastComponent(plan.joinedFound)))
    return true;
  FileInfo other;
  return !files_.StatAt(plan.folder, entry, other) && other.id == joined.id;
}

int PieceSetEngine::DeleteJoinedSet(const JoinPlan& plan) {
  FileInfo joined;
  const bool known = !files_.StatAt(plan.JoinedFolder(), LastComponent(plan.joinedFound), joined);
  // The set goes whole or not at all, as one commit of removals: every
  // file is moved aside under a hidden name before the first is deleted,
  // and one that can't be moved brings the others back. A run killed
  // part-way leaves the journal: the next run on the set takes the moves
  // back, or, once all were made, finishes the deletion.
  PendingFiles removal(files_);
  std::vector<std::string> removed;
  auto remove = [&](const std::string& name) {
    const std::string entry = LastComponent(name);
    if (name.empty() || !files_.Exists(plan.folder, entry)) return;
    // A set file may be the joined file itself (a .bat split without its
    // batch file joins back to BASE.bat).
    if (known && SameAsJoined(plan, name, joined)) return;
    if (std::find(removed.begin(), removed.end(), entry) != removed.end()) return;
    removed.push_back(entry);
    removal.Remove(plan.folder, entry);
  };
  // A file at the info file's name that is not one is the set's only when
  // its recovery files hold it.
  if (!plan.infoPresent || plan.infoSource == JoinPlan::InfoSource::Recovery) remove(plan.infoName);
  // A batch file is the set's only when it is the set's join batch, in the
  // letter case of the split.
  if (const std::optional<InfoContent> batch = InfoFromBatch(plan);
      batch && batch->ext == plan.info.ext && batch->count == plan.info.count)
    remove(plan.batchName);
  remove(plan.manifestName);
  // The PAR2 files of this program's are the set's.
  for (const std::string& entry : plan.par2Files)
    if (recovery::WrittenByUs(files_, plan.folder, entry)) remove(plan.triple.InDir(entry));
  for (const std::string& piece : plan.pieces) remove(piece);
  removal.SetJournal(plan.folder, LastComponent(plan.triple.JournalName()));
  if (const std::error_code error = removal.Commit()) {
    // Where not even the journal could be written, no file of the set
    // could go: the first is named.
    const std::string& target = removal.FailedTarget();
    const std::string failed = plan.triple.InDir(
        target == LastComponent(plan.triple.JournalName()) && !removed.empty() ? removed.front()
                                                                               : target);
    Say(MessageKind::Error, Format(Tr(text::kJoinedSetKept), plan.joined, failed), failed, error);
    return 0;
  }
  if (!removal.NotDeleted().empty()) {
    SayFailure(Tr(text::kCannotDelete), plan.triple.InDir(removal.NotDeleted()),
               removal.NotDeletedReason());
    return 0;
  }
  return 1;
}

}  // namespace kestrane
