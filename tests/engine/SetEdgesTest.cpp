// A set split with recovery files whose own files are what is damaged: the
// info file gone or not one, lines of the manifest that disagree with the
// pieces, names in another letter case. What join, a join to a stream,
// verify and repair each make of it, and that nothing of the user's is lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Engine.h"
#include "Manifest.h"
#include "Sha256.h"
#include "TestSupport.h"
#include "par2/Par2.h"

namespace kestrane {
namespace {

using test::ReadFile;
using test::RecordingMessages;
using test::ScratchDir;
using test::WriteFile;
using Files = std::map<std::string, std::string>;  // every file of a folder, by name

constexpr char kSource[] = "doc.txt";
constexpr std::size_t kSize = 40001;

Files Snapshot(const ScratchDir& dir) {
  Files files;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
    files[entry.path().filename().string()] = ReadFile(entry.path().string());
  return files;
}

void Restore(const ScratchDir& dir, const Files& files) {
  for (const auto& [name, bytes] : files) WriteFile(dir / name, bytes);
}

// The names whose bytes differ between two folders' files, or that only
// one holds: empty when they are the same.
std::string Differences(const Files& got, const Files& want) {
  std::string names;
  for (const auto& [name, bytes] : want) {
    const auto found = got.find(name);
    if (found == got.end())
      names += " -" + name;
    else if (found->second != bytes)
      names += " ~" + name;
  }
  for (const auto& [name, bytes] : got)
    if (!want.count(name)) names += " +" + name;
  return names;
}

std::string Hash(const std::string& bytes) {
  Sha256 hash;
  hash.Update(bytes.data(), bytes.size());
  return hash.HexDigest();
}

// How the set was split.
enum class Form {
  Recovery,   // as a split with -r writes it today: the info file in the PAR2 set
  Older,      // recovery files of the pieces alone, as splits wrote them before
  OlderBare,  // the same without a batch file
  Plain,      // no recovery files
};

// The set of doc.txt in 4 pieces, its manifest and batch file, and what
// `form` asks of recovery files.
Files SplitSet(const ScratchDir& dir, Form form, const std::string& bytes) {
  WriteFile(dir / kSource, bytes);
  PosixFileSystem files;
  RecordingMessages messages;
  PieceSetEngine engine(files, messages);
  SplitRequest split;
  split.source = dir / kSource;
  split.count = 4;
  split.recovery = form == Form::Plain ? 0 : 1;
  split.writeBatch = form != Form::OlderBare;
  EXPECT_EQ(engine.Split(split), 1) << testing::PrintToString(messages.shown);
  std::filesystem::remove(dir / kSource);
  if (form == Form::Older || form == Form::OlderBare) {
    // Recovery files of the pieces alone, listed in the manifest as the
    // split lists its own.
    for (const auto& [name, unused] : Snapshot(dir))
      if (name.find(".par2") != std::string::npos) std::filesystem::remove(dir / name);
    Folder folder;
    EXPECT_FALSE(files.OpenFolder(dir.Path(), folder));
    std::vector<File> pieces(4);
    std::vector<par2::CreateInput> inputs;
    std::vector<ManifestEntry> lines;
    for (int i = 0; i < 4; ++i) {
      const std::string name = "doc.D0" + std::to_string(i);
      FileInfo info;
      EXPECT_FALSE(files.OpenRead(folder, name, pieces[i], &info));
      inputs.push_back({&pieces[i], name, info.size});
      lines.push_back({Hash(ReadFile(dir / name)), name});
    }
    par2::CreateOptions options;
    options.sliceSize = 1000;
    options.recoverySlices = 11;
    {
      par2::TemporaryOutputs outputs(files, folder);
      EXPECT_TRUE(par2::Create(files, inputs, "doc", options, outputs));
      std::string failed;
      EXPECT_FALSE(outputs.Commit(failed)) << failed;
    }
    for (const auto& [name, bytes] : Snapshot(dir))
      if (name.find(".par2") != std::string::npos) lines.push_back({Hash(bytes), name});
    WriteFile(dir / "doc.sha256", ManifestText(lines));
  }
  return Snapshot(dir);
}

// Harm done to the set's files, each by name.
using Harm = std::function<void(const ScratchDir&)>;

Harm Remove(const std::string& name) {
  return [name](const ScratchDir& dir) { std::filesystem::remove(dir / name); };
}
Harm Write(const std::string& name, const std::string& bytes) {
  return [name, bytes](const ScratchDir& dir) { WriteFile(dir / name, bytes); };
}
Harm Flip(const std::string& name) {
  return [name](const ScratchDir& dir) {
    std::string bytes = ReadFile(dir / name);
    bytes[bytes.size() / 2] = static_cast<char>(~bytes[bytes.size() / 2]);
    WriteFile(dir / name, bytes);
  };
}
Harm Rename(const std::string& from, const std::string& to) {
  return [from, to](const ScratchDir& dir) { std::filesystem::rename(dir / from, dir / to); };
}
// Every file of the set renamed to upper case, as on a medium that keeps
// only that.
Harm Upper() {
  return [](const ScratchDir& dir) {
    for (const auto& [name, unused] : Snapshot(dir)) {
      std::string upper = name;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      std::filesystem::rename(dir / name, dir / upper);
    }
  };
}
// The manifest line of `piece` changed: `edit` takes the line without its
// line feed and gives what stands instead ("" drops it).
Harm EditLine(const std::string& manifest, const std::string& piece,
              std::function<std::string(std::string)> edit) {
  return [=](const ScratchDir& dir) {
    const std::string text = ReadFile(dir / manifest);
    const std::size_t at = text.find("  " + piece + "\n");
    ASSERT_NE(at, std::string::npos);
    const std::size_t start = at - 64, end = at + piece.size() + 3;
    std::string line = edit(text.substr(start, end - start - 1));
    if (!line.empty()) line += '\n';
    WriteFile(dir / manifest, text.substr(0, start) + line + text.substr(end));
  };
}
// Another hexadecimal digit first, or a character no digest holds.
Harm OtherDigest(const std::string& piece, const std::string& manifest = "doc.sha256") {
  return EditLine(manifest, piece, [](std::string line) {
    line[0] = line[0] == '0' ? '1' : '0';
    return line;
  });
}
Harm NotHex(const std::string& piece) {
  return EditLine("doc.sha256", piece, [](std::string line) {
    line[10] = 'g';
    return line;
  });
}
Harm DropLine(const std::string& piece) {
  return EditLine("doc.sha256", piece, [](std::string) { return std::string(); });
}

// What a command gives: its result, and its one message ("@" stands for
// the set's folder and separator; "*" for any text; no message when empty).
struct Gives {
  int result = -1;  // -1: not run for the row
  MessageKind kind = MessageKind::Notice;
  std::string text = {};
  // verify: each piece's verdict, 'o' OK and 'x' FAILED.
  std::string verdicts = {};
};

bool Matches(const std::string& pattern, const std::string& text) {
  const std::size_t star = pattern.find('*');
  if (star == std::string::npos) return pattern == text;
  const std::string tail = pattern.substr(star + 1);
  return text.size() >= pattern.size() - 1 && text.compare(0, star, pattern, 0, star) == 0 &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string InFolder(const ScratchDir& dir, std::string text) {
  for (std::size_t at; (at = text.find('@')) != std::string::npos;)
    text.replace(at, 1, dir.Path() + "/");
  return text;
}

// Texts the rows share.
const std::string kJoined = "ファイルを結合しました。（@doc.txt）";
const std::string kInfoFromRecovery =
    "（@doc.extがないか壊れていたため、分割数と拡張子を回復ファイルから読み取りました。repair "
    "で元に戻せます。）";
const std::string kInfoFromBatch =
    "（@doc.extがないか壊れていたため、分割数と拡張子を結合用バッチファイルから読み取りました。）";
const std::string kInfoNeedsRepair =
    "@doc.extがないか壊れています。repair で回復ファイルから元に戻せます。";
const std::string kInfoRestored = "@doc.extを元に戻しました。";
const std::string kNothing = "修復の必要はありません。すべての分割ファイルが正常です。";
std::string ManifestDamaged(const std::string& pieces) {
  return "@doc.sha256の" + pieces +
         "の行が、回復ファイルで確かめた分割ファイルと合いません。repair で書き直せます。";
}
std::string Rewritten(const std::string& pieces) {
  return "@doc.sha256の" + pieces +
         "の行を、回復ファイルで確かめた分割ファイルに合わせて書き直しました。";
}
std::string Rebuilt(const std::string& pieces) {
  return "（" + pieces + "を回復ファイルから修復しました。）";
}

constexpr MessageKind kNotice = MessageKind::Notice;
constexpr MessageKind kError = MessageKind::Error;
constexpr MessageKind kWarning = MessageKind::Warning;

struct Row {
  const char* what;
  Form form;
  std::vector<Harm> harms;
  Gives join, stream, verify, repair;
  const char* joinedName = kSource;
};

std::vector<Row> Rows() {
  const Gives infoRepaired{1, kNotice, kInfoRestored};
  const Gives infoToRepair{0, kError, kInfoNeedsRepair, "oooo"};
  const Gives infoRead{1, kNotice, kJoined + "\n" + kInfoFromRecovery};
  const std::string tooLittle =
      "@doc.D02、@doc.extがないか壊れています。\n回復ファイルで修復するには回復スライスが*"
      "個しかありません。";
  return {
      // The info file: gone, not one, or one of another count or extension,
      // which the manifest and the batch file doubt.
      {"info file gone",
       Form::Recovery,
       {Remove("doc.ext")},
       infoRead,
       {1, kWarning, kInfoNeedsRepair},
       infoToRepair,
       infoRepaired},
      {"info file of other bytes",
       Form::Recovery,
       {Write("doc.ext", "hello")},
       infoRead,
       {},
       infoToRepair,
       infoRepaired},
      {"info file emptied",
       Form::Recovery,
       {Write("doc.ext", "")},
       infoRead,
       {},
       infoToRepair,
       infoRepaired},
      {"info file with fewer pieces",
       Form::Recovery,
       {Write("doc.ext", "txt03")},
       infoRead,
       {},
       infoToRepair,
       infoRepaired},
      {"info file with more pieces",
       Form::Recovery,
       {Write("doc.ext", "txt05")},
       infoRead,
       {},
       infoToRepair,
       infoRepaired},
      {"info file with another extension",
       Form::Recovery,
       {Write("doc.ext", "bin04")},
       infoRead,
       {},
       infoToRepair,
       infoRepaired},
      // One piece's worth of recovery slices and one for the info file:
      // both are rebuilt.
      {"info file and a piece gone",
       Form::Recovery,
       {Remove("doc.ext"), Remove("doc.D02")},
       {1, kNotice, kJoined + "\n" + Rebuilt("@doc.D02") + "\n" + kInfoFromRecovery},
       {},
       {0, kError, kInfoNeedsRepair + "\n" + Rebuilt("@doc.D02"), "ooxo"},
       {1, kNotice, "分割ファイルを修復しました。（@doc.D02）\n" + kInfoRestored}},
      {"info file and more pieces gone than the recovery files rebuild",
       Form::Recovery,
       {Remove("doc.ext"), Remove("doc.D01"), Remove("doc.D02")},
       {0, kError,
        "@doc.D01、@doc.D02、@doc.extがないか壊れています。\n"
        "回復ファイルで修復するには回復スライスが*個しかありません。"},
       {},
       {0, kError,
        "@doc.D01、@doc.D02、@doc.extがないか壊れています。\n"
        "回復ファイルで修復するには回復スライスが*個しかありません。",
        "oxxo"},
       {0, kError,
        "@doc.D01、@doc.D02、@doc.extがないか壊れています。\n"
        "回復ファイルで修復するには回復スライスが*個しかありません。"}},
      // Older recovery files don't hold the info file: the batch file tells
      // the extension, and a repair writes back one that is gone.
      {"info file gone, older recovery files",
       Form::Older,
       {Remove("doc.ext")},
       {1, kNotice, kJoined + "\n" + kInfoFromBatch},
       {1, kWarning, kInfoNeedsRepair},
       infoToRepair,
       infoRepaired},
      {"info file of other bytes, older recovery files",
       Form::Older,
       {Write("doc.ext", "hello")},
       {1, kNotice, kJoined + "\n" + kInfoFromBatch},
       {},
       {0, kError, "@doc.extがないか壊れています。", "oooo"},
       {0, kError, "@doc.extがないか壊れています。"}},
      {"info file gone, older recovery files, no batch file",
       Form::OlderBare,
       {Remove("doc.ext")},
       {0, kError,
        "@doc.extがないか壊れていて、元のファイルの拡張子の記録がほかにないため、結合後のファイル名"
        "がわかりません。"},
       {1, kWarning,
        "@doc.extがないか壊れていて、元のファイルの拡張子の記録がほかにないため、作り直せません。"},
       {0, kError,
        "@doc.extがないか壊れていて、元のファイルの拡張子の記録がほかにないため、作り直せません。",
        "oooo"},
       {0, kError,
        "@doc."
        "extがないか壊れていて、元のファイルの拡張子の記録がほかにないため、作り直せません。"}},
      // The manifest: lines the recovery files prove wrong.
      {"manifest line of a piece altered",
       Form::Recovery,
       {OtherDigest("doc.D01")},
       {1, kNotice, kJoined + "\n（" + ManifestDamaged("@doc.D01") + "）"},
       {1, kWarning, ManifestDamaged("@doc.D01")},
       {0, kError, ManifestDamaged("@doc.D01"), "oooo"},
       {1, kNotice, Rewritten("@doc.D01")}},
      {"manifest digest not hexadecimal",
       Form::Recovery,
       {NotHex("doc.D02")},
       {1, kNotice, kJoined + "\n（" + ManifestDamaged("@doc.D02") + "）"},
       {},
       {0, kError, ManifestDamaged("@doc.D02"), "oooo"},
       {1, kNotice, Rewritten("@doc.D02")}},
      {"manifest lines of the first and last piece altered",
       Form::Recovery,
       {OtherDigest("doc.D00"), OtherDigest("doc.D03")},
       {1, kNotice, kJoined + "\n（" + ManifestDamaged("@doc.D00、@doc.D03") + "）"},
       {},
       {0, kError, ManifestDamaged("@doc.D00、@doc.D03"), "oooo"},
       {1, kNotice, Rewritten("@doc.D00、@doc.D03")}},
      {"manifest line of a piece gone",
       Form::Older,
       {DropLine("doc.D01")},
       {1, kNotice, kJoined + "\n（" + ManifestDamaged("@doc.D01") + "）"},
       {},
       {0, kError, ManifestDamaged("@doc.D01"), "oooo"},
       {1, kNotice, Rewritten("@doc.D01")}},
      {"manifest line altered and its piece damaged",
       Form::Recovery,
       {OtherDigest("doc.D01"), Flip("doc.D01")},
       {1, kNotice,
        kJoined + "\n" + Rebuilt("@doc.D01") + "\n（" + ManifestDamaged("@doc.D01") + "）"},
       {},
       {0, kError, ManifestDamaged("@doc.D01") + "\n" + Rebuilt("@doc.D01"), "oxoo"},
       {1, kNotice, "分割ファイルを修復しました。（@doc.D01）\n" + Rewritten("@doc.D01")}},
      {"manifest line altered, another piece gone",
       Form::Recovery,
       {OtherDigest("doc.D01"), Remove("doc.D03")},
       {1, kNotice,
        kJoined + "\n" + Rebuilt("@doc.D03") + "\n（" + ManifestDamaged("@doc.D01") + "）"},
       {1, kWarning, ManifestDamaged("@doc.D01")},
       {0, kError, ManifestDamaged("@doc.D01") + "\n" + Rebuilt("@doc.D03"), "ooox"},
       {1, kNotice, "分割ファイルを修復しました。（@doc.D03）\n" + Rewritten("@doc.D01")}},
      // Without recovery files nothing tells the line from the piece: the
      // manifest's word stands, and an info file gone is read from the
      // batch file.
      {"manifest line altered, no recovery files",
       Form::Plain,
       {OtherDigest("doc.D01")},
       {0, kError, "@doc.D01の内容が分割時と異なります。"},
       {0, kError, "@doc.D01の内容が分割時と異なります。"},
       {0, kError, "", "oxoo"},
       {0, kError, "@doc.par2がないため、分割ファイルを修復できません。"}},
      {"info file gone, no recovery files",
       Form::Plain,
       {Remove("doc.ext")},
       {1, kNotice, kJoined + "\n" + kInfoFromBatch},
       {1, kWarning, "@doc.extがないか壊れています。"},
       {0, kError, "@doc.extがないか壊れています。", "oooo"},
       {0, kError, "@doc.par2がないため、分割ファイルを修復できません。"}},
      // Letter case: names found as the folder has them, where only one
      // name fits.
      {"set renamed to upper case",
       Form::Recovery,
       {Upper()},
       {1, kNotice, "ファイルを結合しました。（@DOC.txt）"},
       {1, kNotice, ""},
       {1, kNotice, "", "oooo"},
       {1, kNotice, "修復の必要はありません。すべての分割ファイルが正常です。"},
       "DOC.txt"},
      {"a piece renamed to upper case",
       Form::Recovery,
       {Rename("doc.D01", "DOC.D01")},
       {1, kNotice, kJoined},
       {1, kNotice, ""},
       {1, kNotice, "", "oooo"},
       {1, kNotice, kNothing}},
      {"a piece renamed to upper case and damaged",
       Form::Recovery,
       {Rename("doc.D01", "DOC.D01"), Flip("DOC.D01")},
       {1, kNotice, kJoined + "\n" + Rebuilt("@DOC.D01")},
       {},
       {1, kNotice, Rebuilt("@DOC.D01"), "oxoo"},
       {1, kNotice, "分割ファイルを修復しました。（@DOC.D01）"}},
      {"a piece under two names in letter case",
       Form::Recovery,
       {[](const ScratchDir& dir) { WriteFile(dir / "DOC.D01", ReadFile(dir / "doc.D01")); }},
       {0, kError,
        "@doc.D01と@DOC.D01は大文字と小文字だけが違うため、どちらを結合するか決められません。"},
       {},
       {0, kError,
        "@doc.D01と@DOC.D01は大文字と小文字だけが違うため、どちらを結合するか決められません。"},
       {0, kError,
        "@doc.D01と@DOC.D01は大文字と小文字だけが違うため、どちらを結合するか決められません。"}},
  };
}

void PrintTo(const Row& row, std::ostream* out) { *out << row.what; }

class SetEdges : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    bytes_ = test::RandomBytes(kSize, 29);
    ScratchDir dir;
    split_ = SplitSet(dir, GetParam().form, bytes_);
    for (const Harm& harm : GetParam().harms) harm(dir);
    damaged_ = Snapshot(dir);
  }

  // A folder of the damaged set, the command run on it; the message and
  // the folder after it are checked against the row's.
  void Run(const Gives& gives, const std::function<int(PieceSetEngine&, const std::string&)>& run,
           const std::function<void(const ScratchDir&, const Files&)>& after) {
    if (gives.result < 0) return;
    ScratchDir dir;
    Restore(dir, damaged_);
    PosixFileSystem files;
    RecordingMessages messages;
    PieceSetEngine engine(files, messages);
    const std::string first = dir / (damaged_.count("doc.D00") ? "doc.D00" : "DOC.D00");
    EXPECT_EQ(run(engine, first), gives.result) << testing::PrintToString(messages.shown);
    if (gives.text.empty()) {
      // None but a join's notice, which says its name.
      EXPECT_TRUE(messages.shown.empty() || gives.result == 1)
          << testing::PrintToString(messages.shown);
    } else {
      ASSERT_EQ(messages.shown.size(), 1u) << testing::PrintToString(messages.shown);
      EXPECT_EQ(messages.shown[0].kind, gives.kind);
      EXPECT_PRED2(Matches, InFolder(dir, gives.text), messages.shown[0].text);
    }
    after(dir, Snapshot(dir));
  }

  // As split, each file under the name the user gave it, which may differ
  // in letter case.
  Files Whole() const {
    Files whole;
    for (const auto& [name, bytes] : split_) {
      std::string as = name;
      for (const auto& [other, unused] : damaged_)
        if (other != name && EqualsIgnoringCase(other, name) && !damaged_.count(name)) as = other;
      whole[as] = bytes;
    }
    return whole;
  }

  std::string bytes_;
  Files split_, damaged_;
};

TEST_P(SetEdges, JoinReadsWhatItCanAndWritesNothingOfTheSet) {
  const Row& row = GetParam();
  Run(
      row.join,
      [](PieceSetEngine& engine, const std::string& first) {
        JoinRequest join;
        join.firstPiece = first;
        return engine.Join(join);
      },
      [&](const ScratchDir& dir, Files after) {
        if (row.join.result == 1) {
          EXPECT_TRUE(after[row.joinedName] == bytes_) << "the joined file is the source";
          after.erase(row.joinedName);
        }
        EXPECT_EQ(Differences(after, damaged_), "")
            << "the set is as the join found it, and nothing is left";
        (void)dir;
      });
}

TEST_P(SetEdges, AJoinToAStreamSaysWhatIsDamaged) {
  const Row& row = GetParam();
  std::string out;
  Run(
      row.stream,
      [&](PieceSetEngine& engine, const std::string& first) {
        JoinRequest join;
        join.firstPiece = first;
        return engine.JoinTo(join, [&](const unsigned char* data, std::size_t length) {
          out.append(reinterpret_cast<const char*>(data), length);
          return true;
        });
      },
      [&](const ScratchDir&, const Files& after) {
        if (row.stream.result == 1) {
          EXPECT_TRUE(out == bytes_);
        }
        EXPECT_EQ(Differences(after, damaged_), "");
      });
}

TEST_P(SetEdges, VerifyNamesWhatIsDamaged) {
  const Row& row = GetParam();
  std::vector<PieceSetEngine::PieceCheck> checks;
  Run(
      row.verify,
      [&](PieceSetEngine& engine, const std::string& first) {
        JoinRequest request;
        request.firstPiece = first;
        return engine.Verify(request, checks);
      },
      [&](const ScratchDir&, const Files& after) {
        std::string verdicts;
        for (const auto& check : checks) verdicts += check.ok ? 'o' : 'x';
        EXPECT_EQ(verdicts, row.verify.verdicts);
        // The pieces it says it rebuilt are as split; nothing else changes.
        Files expected = damaged_;
        const Files whole = Whole();
        for (const auto& check : checks)
          if (row.verify.text.find("（@" + check.name + "を回復ファイルから修復") !=
              std::string::npos)
            expected[check.name] = whole.at(check.name);
        EXPECT_EQ(Differences(after, expected), "");
      });
}

TEST_P(SetEdges, RepairPutsTheSetBackOrChangesNothing) {
  const Row& row = GetParam();
  Run(
      row.repair,
      [](PieceSetEngine& engine, const std::string& first) {
        JoinRequest request;
        request.firstPiece = first;
        request.anyPiece = true;
        return engine.Repair(request);
      },
      [&](const ScratchDir&, const Files& after) {
        EXPECT_EQ(Differences(after, row.repair.result == 1 ? Whole() : damaged_), "");
      });
}

INSTANTIATE_TEST_SUITE_P(Damage, SetEdges, ::testing::ValuesIn(Rows()), [](const auto& info) {
  std::string name;
  for (char c : std::string(info.param.what))
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
  return name;
});

// A repair's new manifest keeps every byte of the lines it does not
// rewrite: line ends, the PAR2 files' lines, a last line without its feed.
TEST(SetEdgesManifest, ARepairRewritesOnlyTheLinesItMust) {
  ScratchDir dir;
  const Files split = SplitSet(dir, Form::Recovery, test::RandomBytes(kSize, 31));
  std::string text = split.at("doc.sha256");
  // CR LF line ends, and none after the last line.
  for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2)
    text.insert(at, 1, '\r');
  text.resize(text.size() - 2);
  std::string damaged = text;
  const std::size_t line = damaged.find("  doc.D02\r\n") - 64;
  damaged[line] = damaged[line] == 'a' ? 'b' : 'a';
  WriteFile(dir / "doc.sha256", damaged);
  PosixFileSystem files;
  RecordingMessages messages;
  PieceSetEngine engine(files, messages);
  JoinRequest request;
  request.firstPiece = dir / "doc.D00";
  ASSERT_EQ(engine.Repair(request), 1) << testing::PrintToString(messages.shown);
  EXPECT_EQ(ReadFile(dir / "doc.sha256"), text);
  // sha256sum reads it as before.
  const std::string command =
      "cd '" + dir.Path() + "' && sha256sum --quiet --strict -c doc.sha256 >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
}

}  // namespace
}  // namespace kestrane
