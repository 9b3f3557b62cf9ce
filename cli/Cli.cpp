#include "Cli.h"

#include <strings.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <istream>
#include <ostream>

#include "CodePage.h"
#include "Engine.h"
#include "LaunchArgument.h"
#include "kestrane/version.h"

namespace kestrane {
namespace {

constexpr int kExitDone = 0;
constexpr int kExitStopped = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "使い方: kestrane-cli split FILE [--count N | --size SIZE] [--ask] [--no-batch]\n"
    "        kestrane-cli join FIRST [--ask] [--delete]\n"
    "        kestrane-cli resolve ARG\n"
    "        kestrane-cli --help | --version\n";

// Messages on the streams: errors and warnings on err, notices on out,
// questions on err with the answer read from in.
class StreamMessages : public Messages {
 public:
  explicit StreamMessages(CliStreams& streams) : s_(streams) {}

  Answer Show(const Message& message) override {
    const std::string& text = message.text;
    switch (message.kind) {
      case MessageKind::Error:
      case MessageKind::Warning:
        s_.err << "kestrane-cli: " << text << '\n' << std::flush;
        return Answer::Ok;
      case MessageKind::Notice:
        s_.out << text << '\n' << std::flush;
        return Answer::Ok;
      case MessageKind::Question:
        break;
    }
    s_.err << text << " [y/N] " << std::flush;
    std::string line;
    if (!std::getline(s_.in, line)) {
      s_.err << '\n';
      return Answer::No;
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    std::size_t start = line.find_first_not_of(' ');
    line = start == std::string::npos ? "" : line.substr(start);
    if (strcasecmp(line.c_str(), "y") == 0 || strcasecmp(line.c_str(), "yes") == 0)
      return Answer::Yes;
    return Answer::No;
  }

 private:
  CliStreams& s_;
};

// One line on a terminal, redrawn in place: bytes done, total and rate.
class ProgressLine : public ProgressSink {
 public:
  explicit ProgressLine(std::ostream& err) : err_(err) {}

  void Begin(std::uint64_t total) override {
    total_ = total;
    start_ = last_ = Clock::now();
    shown_ = false;
  }
  void Advance(std::uint64_t done) override {
    const auto now = Clock::now();
    if (now - last_ < std::chrono::milliseconds(200)) return;
    last_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double mib = 1024.0 * 1024.0;
    char line[128];
    std::snprintf(line, sizeof line, "\r%.1f / %.1f MiB  %.1f MiB/s ", done / mib, total_ / mib,
                  seconds > 0 ? done / mib / seconds : 0.0);
    err_ << line << std::flush;
    shown_ = true;
  }
  void End() override {
    if (shown_) err_ << "\r\033[K" << std::flush;
    shown_ = false;
  }

 private:
  using Clock = std::chrono::steady_clock;
  std::ostream& err_;
  std::uint64_t total_ = 0;
  Clock::time_point start_, last_;
  bool shown_ = false;
};

int Usage(CliStreams& s, const std::string& problem) {
  s.err << "kestrane-cli: " << problem << '\n' << kUsage;
  return kExitUsage;
}

// Runs one operation of the engine with the tool's messages and progress line;
// the exit status says whether it completed.
template <typename Operation>
int RunEngine(CliStreams& s, FileSystem& files, Operation operation) {
  StreamMessages messages(s);
  ProgressLine progress(s.err);
  PieceSetEngine engine(files, messages);
  if (s.progress) engine.SetProgress(&progress);
  return operation(engine) ? kExitDone : kExitStopped;
}

int RunSplit(const std::vector<std::string>& args, CliStreams& s, FileSystem& files) {
  SplitRequest request;
  bool haveFile = false, haveMode = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--count" || a == "--size") {
      if (haveMode) return Usage(s, "--count と --size は一つだけ指定してください。");
      if (i + 1 >= args.size()) return Usage(s, a + " の値がありません。");
      haveMode = true;
      const std::string& value = args[++i];
      if (a == "--count") {
        request.byCount = true;
        request.count = ParseLong(value);
      } else {
        request.byCount = false;
        request.sizeLimit = ParseSizeLimit(value);
        request.sizeText = value;
        if (request.sizeLimit == 0) return Usage(s, "サイズが正しくありません: " + value);
      }
    } else if (a == "--ask") {
      request.askBeforeOverwrite = true;
    } else if (a == "--no-batch") {
      request.writeBatch = false;
    } else if (a.size() > 1 && a[0] == '-' && a != "--") {
      return Usage(s, "不明なオプション: " + a);
    } else if (!haveFile) {
      if (a == "--") {
        if (++i >= args.size()) break;
      }
      request.source = args[i];
      haveFile = true;
    } else {
      return Usage(s, "ファイルは一つだけ指定してください。");
    }
  }
  if (!haveFile) return Usage(s, "分割するファイルを指定してください。");
  return RunEngine(s, files, [&](PieceSetEngine& engine) { return engine.Split(request); });
}

int RunJoin(const std::vector<std::string>& args, CliStreams& s, FileSystem& files) {
  JoinRequest request;
  bool haveFile = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--ask") {
      request.askBeforeOverwrite = true;
    } else if (a == "--delete") {
      request.deleteSet = true;
    } else if (a.size() > 1 && a[0] == '-' && a != "--") {
      return Usage(s, "不明なオプション: " + a);
    } else if (!haveFile) {
      if (a == "--") {
        if (++i >= args.size()) break;
      }
      request.firstPiece = args[i];
      haveFile = true;
    } else {
      return Usage(s, "ファイルは一つだけ指定してください。");
    }
  }
  if (!haveFile) return Usage(s, "結合する先頭ファイル（*.D00）を指定してください。");
  return RunEngine(s, files, [&](PieceSetEngine& engine) { return engine.Join(request); });
}

int RunResolve(const std::vector<std::string>& args, CliStreams& s) {
  if (args.size() != 2) return Usage(s, "resolve には引数を一つ指定してください。");
  const auto text = TakeLaunchArgumentText(args[1]);
  if (!text) return kExitStopped;
  s.out << NameToUtf8(*text).value_or(*text) << '\n';
  return kExitDone;
}

}  // namespace

std::string CliHelp() {
  return std::string(kUsage) +
         "\n"
         "ファイルを番号付きの分割ファイル（NAME.D00, NAME.D01 …）に分割し、また結合します。\n"
         "\n"
         "split FILE   FILE を分割します。分割ファイルと情報ファイル NAME.ext を FILE と同じ\n"
         "             ディレクトリに作成し、結合用バッチファイル NAME.bat も作成します。\n"
         "  --count N    N 個（2～99）に分割します（既定: 2）。\n"
         "  --size SIZE  SIZE 以下の大きさに分割します（最大 99 個）。SIZE は 1.44MB, 1.25MB,\n"
         "               720KB, 640KB、またはバイト数に KB, MB, GB（1000 倍）か KiB, MiB, GiB\n"
         "               （1024 倍）を付けたもの。\n"
         "  --ask        同名ファイルが存在するとき、上書きする前に確認します。\n"
         "  --no-batch   結合用バッチファイルを作成しません。\n"
         "join FIRST   先頭ファイル FIRST（*.D00）から元のファイルを結合します。\n"
         "  --ask        結合後のファイルが存在するとき、上書きする前に確認します。\n"
         "  --delete     結合後、分割ファイル・情報ファイル・バッチファイルを削除します。\n"
         "resolve ARG  起動引数 ARG が画面の入力欄に入る文字列を表示します（.LNK は\n"
         "             ショートカットのリンク先）。\n"
         "  --help       この説明を表示します。\n"
         "  --version    バージョンを表示します。\n"
         "\n"
         "終了ステータス: 0 完了、1 中止（エラー、警告、または「いいえ」）、2 "
         "コマンドラインの誤り。\n";
}

unsigned long long ParseSizeLimit(const std::string& text) {
  for (const auto& preset : kSizePresets)
    if (strcasecmp(text.c_str(), preset.text) == 0) return preset.limit;
  std::size_t i = 0;
  unsigned long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const unsigned digit = static_cast<unsigned>(text[i] - '0');
    if (value > (UINT64_MAX - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  if (i == 0) return 0;
  const std::string suffix = text.substr(i);
  struct Unit {
    const char* name;
    unsigned long long factor;
  };
  static constexpr Unit kUnits[] = {
      {"", 1},
      {"B", 1},
      {"KB", 1000ULL},
      {"MB", 1000ULL * 1000},
      {"GB", 1000ULL * 1000 * 1000},
      {"KiB", 1ULL << 10},
      {"MiB", 1ULL << 20},
      {"GiB", 1ULL << 30},
  };
  for (const auto& unit : kUnits) {
    if (strcasecmp(suffix.c_str(), unit.name) != 0) continue;
    if (value > UINT64_MAX / unit.factor) return 0;
    return value * unit.factor;
  }
  return 0;
}

int RunCli(const std::vector<std::string>& args, CliStreams streams, FileSystem& files) {
  if (args.empty()) return Usage(streams, "コマンドを指定してください。");
  const std::string& command = args[0];
  if (command == "--help" || command == "-h") {
    streams.out << CliHelp();
    return kExitDone;
  }
  if (command == "--version") {
    streams.out << "kestrane-cli " << version::kVersion << '\n';
    return kExitDone;
  }
  if (command == "split") return RunSplit(args, streams, files);
  if (command == "join") return RunJoin(args, streams, files);
  if (command == "resolve") return RunResolve(args, streams);
  return Usage(streams, "不明なコマンド: " + command);
}

}  // namespace kestrane
