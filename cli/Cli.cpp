#include "Cli.h"

#include <getopt.h>
#include <stdlib.h>
#include <strings.h>
#ifndef _WIN32
#include <langinfo.h>
#include <regex.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <istream>
#include <ostream>
#include <string_view>
#include <system_error>

#include "CodePage.h"
#include "Engine.h"
#include "Language.h"
#include "LaunchArgument.h"
#include "kestrane/version.h"

namespace kestrane {
namespace {

#ifdef _WIN32
// The yes of the Japanese locale's yesexpr, as a whole answer: one of
// + 1 y Y ｙ Ｙ, はい or ハイ.
bool JapaneseYes(const std::string& utf8) {
  for (const char* yes : {"+", "1", "y", "Y", "ｙ", "Ｙ", "はい", "ハイ"})
    if (utf8 == yes) return true;
  return false;
}
#else
// Whether the locale's yesexpr takes the whole of `answer`: rpmatch takes
// any answer that begins as a yes does ("yellow" under the C locale).
bool LocaleYes(const std::string& answer) {
  regex_t yes;
  if (regcomp(&yes, nl_langinfo(YESEXPR), REG_EXTENDED) != 0) return false;
  regmatch_t match{};
  const bool whole = regexec(&yes, answer.c_str(), 1, &match, 0) == 0 && match.rm_so == 0 &&
                     static_cast<std::size_t>(match.rm_eo) == answer.size();
  regfree(&yes);
  return whole;
}
#endif

constexpr int kExitDone = 0;
constexpr int kExitStopped = 1;
constexpr int kExitUsage = 2;

constexpr const char* kSplitUsage =
    N_("使い方: kestrane-cli split [-c N | -s SIZE] [-a] [-n] [-r N] [--numbered] [-C DIR] FILE\n"
       "        kestrane-cli split -s SIZE [-a] [-n] [-r N] [--numbered] [-C DIR] - NAME\n");
constexpr const char* kJoinUsage = N_("使い方: kestrane-cli join [-a] [-d] [-C DIR] PIECE\n");
constexpr const char* kVerifyUsage = N_("使い方: kestrane-cli verify PIECE\n");
constexpr const char* kRepairUsage = N_("使い方: kestrane-cli repair PIECE\n");
constexpr const char* kResolveUsage = N_("使い方: kestrane-cli resolve ARG\n");
constexpr const char* kCannotWriteOut = N_("標準出力に書き込めません。");

// Printed as it is, not a format: its "N%" is text.
constexpr const char* kSplitOptions =
    // xgettext:no-c-format
    N_("  -c, --count=N    N 個（2～99、--numbered では 2～999）に分割します（既定: 2）。\n"
       "  -s, --size=SIZE  SIZE 以下の大きさに分割します（最大 99 個、--numbered では 999 個）。\n"
       "                   SIZE は 1.44MB, 1.25MB, 720KB, 640KB、fat32（4294967295、FAT32 の\n"
       "                   最大のファイル）、またはバイト数に K, M, G か KiB, MiB, GiB\n"
       "                   （1024 倍）、KB, MB, GB（1000 倍）を付けたもの（1.5G のように\n"
       "                   小数も使えます。大文字小文字は区別しません）。\n"
       "      --numbered   FILE.001, FILE.002 … の番号付きの形で分割します（情報ファイルと\n"
       "                   バッチファイルはなし）。\n"
       "                   cat FILE.[0-9][0-9][0-9] > FILE や他の分割ツールで結合できます。\n"
       "  -C, --output-dir=DIR  分割ファイル一式を DIR に作成します。\n"
       "  -a, --ask        同名ファイルが存在するとき、そのファイル名を示して上書きする前に\n"
       "                   確認します。\n"
       "  -n, --no-batch   結合用バッチファイルを作成しません。\n"
       "      --no-checksum  検査用のファイル NAME.sha256（各分割ファイルの SHA-256）を\n"
       "                   作成しません。\n"
       "      --no-preserve-time  分割ファイルの更新日時を元のファイルに合わせず、作成した\n"
       "                   日時のままにします。\n"
       "  -r, --recovery=N  回復ファイル NAME.par2, NAME.volXX+YY.par2（PAR2 形式）を作成し、\n"
       "                   どの分割ファイルでも N 本までの欠落・損傷を結合時に修復できるように\n"
       "                   します。N% とすると分割ファイル数の N%（切り上げ）の本数分です。\n"
       "                   回復ファイルは分割ファイル N 本分の容量を使い、作成には分割と同程度の\n"
       "                   時間がかかります。par2 コマンドでも検査・修復できます。\n"
       "      --slices=N   回復ファイルのため、各分割ファイルを N 個のスライスに分けます\n"
       "                   （既定: 32）。多いほど散らばった損傷（不良セクタ、ビット化け、\n"
       "                   途中で切れたファイル）を同じ容量で多く修復でき、作成に時間が\n"
       "                   かかります。1 では分割ファイルごとに 1 スライスです。\n");
constexpr const char* kRepairAbout =
    N_("\n分割ファイル PIECE の一式のうち、ない・壊れた分割ファイルを回復ファイル\n"
       "NAME.par2, NAME.volXX+YY.par2 から元の場所に修復します。結合はしません。\n"
       "ない・壊れた情報ファイル NAME.ext と、回復ファイルで確かめた分割ファイルに\n"
       "合わない NAME.sha256 の行も元に戻します。\n"
       "回復ファイルが足りないときは、どの分割ファイルがないか壊れているかと、\n"
       "修復に必要な回復スライスの数を示して何も変えずに終了します。\n");
constexpr const char* kJoinAbout =
    N_("\n分割ファイル PIECE の一式から元のファイルを結合します。PIECE は NAME.D00 から\n"
       "始まる一式のどの分割ファイル（大文字小文字は問いません）でも、他のツールの\n"
       "NAME.001, NAME.002 …（または NAME.000 …）のどれでもかまいません。\n\n");
constexpr const char* kJoinOptions =
    N_("  -a, --ask        結合後のファイルが存在するとき、上書きする前に確認します。\n"
       "  -d, --delete     結合後、分割ファイル・情報ファイル・バッチファイルを削除します。\n"
       "  -C, --output-dir=DIR  結合後のファイルを DIR に作成します。\n"
       "      --no-preserve-time  結合後のファイルの更新日時を先頭の分割ファイルに合わせず、\n"
       "                   作成した日時のままにします。\n"
       "      --stdout     結合したバイト列をファイルにせず標準出力に書きます（tar x などへ）。\n"
       "                   検査用のファイルがあれば、各分割ファイルを照合してから書き、\n"
       "                   壊れた・ない分割ファイルの手前で止めて 1 で終了します。\n");

// A reason or a name after a message: "（reason）" in Japanese, " (reason)"
// in English. The text goes in as it is, in whatever code it is in.
std::string InParentheses(const std::string& text) {
  const std::string_view pattern = Tr(N_("（%s）"));
  const std::size_t at = pattern.find("%s");
  if (at == std::string_view::npos) return std::string(pattern);
  std::string out(pattern.substr(0, at));
  out += text;
  out += pattern.substr(at + 2);
  return out;
}

// Writes `text` on standard output at once. A write that fails is the run's
// error: the first one is told on err with the system's reason, and RunCli
// then exits 1.
void Print(CliStreams& s, const std::string& text) {
  if (!s.out) return;
  errno = 0;
  s.out << text << std::flush;
  if (s.out) return;
  const int reason = errno;
  s.err << "kestrane-cli: " << Tr(kCannotWriteOut);
  if (reason != 0) s.err << InParentheses(std::generic_category().message(reason));
  s.err << '\n' << std::flush;
}

// Messages on the streams: errors and warnings on err, notices on out,
// questions on err with the answer read from in. A message that comes from
// a failed system call ends with the system's reason.
//
// The engine shows why a run stopped before it rolls the run back. Held
// until the run has ended (WriteHeld), a message whose write blocks or fails
// can't keep the roll-back from happening; a question first writes what is
// held, so that the order stays.
class StreamMessages : public Messages {
 public:
  explicit StreamMessages(CliStreams& streams) : s_(streams) {}

  using Messages::Show;
  Answer Show(const Message& message) override {
    std::string text = message.text;
    if (!message.errorText.empty()) text += InParentheses(message.errorText);
    switch (message.kind) {
      case MessageKind::Error:
      case MessageKind::Warning:
        held_.push_back({false, "kestrane-cli: " + text + '\n'});
        return Answer::Ok;
      case MessageKind::Notice:
        held_.push_back({true, text + '\n'});
        return Answer::Ok;
      case MessageKind::Question:
        break;
    }
    WriteHeld();
    if (!message.subject.empty()) text += InParentheses(message.subject);
    s_.err << text << " [y/N] " << std::flush;
    std::string line;
    if (!std::getline(s_.in, line)) {
      s_.err << '\n';
      return Answer::No;
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    const std::size_t start = line.find_first_not_of(' ');
    line = start == std::string::npos ? "" : line.substr(start);
    // The locale's yes (はい under a Japanese locale); y and yes in any.
    if (strcasecmp(line.c_str(), "y") == 0 || strcasecmp(line.c_str(), "yes") == 0)
      return Answer::Yes;
#ifdef _WIN32
    // A Japanese Windows takes the yes a Japanese locale takes on Linux,
    // typed in the console's code page (932) or in UTF-8.
    if (AnsiIsJapanese() && (JapaneseYes(FromCodePage932(line).value_or("")) || JapaneseYes(line)))
      return Answer::Yes;
#else
    if (!line.empty() && LocaleYes(line)) return Answer::Yes;
#endif
    return Answer::No;
  }

  // Writes the messages shown since the last call, in their order.
  void WriteHeld() {
    for (const Held& message : held_) {
      if (message.out)
        Print(s_, message.text);
      else
        s_.err << message.text << std::flush;
    }
    held_.clear();
  }

 private:
  struct Held {
    bool out;  // a notice, for standard output
    std::string text;
  };
  CliStreams& s_;
  std::vector<Held> held_;
};

}  // namespace

std::string ProgressText(std::uint64_t done, std::uint64_t total, double seconds) {
  const double mib = 1024.0 * 1024.0;
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
  const double percent =
      total > 0 ? 100.0 * static_cast<double>(done) / static_cast<double>(total) : 100.0;
  char left[32] = "--:--";
  if (rate > 0 && done <= total) {
    // What is still to come at the rate so far.
    const auto secondsLeft =
        static_cast<unsigned long>(static_cast<double>(total - done) / rate + 0.5);
    std::snprintf(left, sizeof left, "%lu:%02lu", secondsLeft / 60, secondsLeft % 60);
  }
  char line[160];
  // xgettext:c-format
  std::snprintf(line, sizeof line, Tr(N_("%.1f / %.1f MiB  %3.0f%%  %.1f MiB/s  残り %s ")),
                static_cast<double>(done) / mib, static_cast<double>(total) / mib, percent,
                rate / mib, left);
  return line;
}

namespace {

// One line on a terminal, redrawn in place: bytes done, total, share, rate
// and time left. Also the place where a stop signal reaches the engine.
class ProgressLine : public ProgressSink {
 public:
  ProgressLine(std::ostream& err, bool draw, const std::atomic<int>* stop)
      : err_(err), draw_(draw), stop_(stop) {}

  bool Cancelled() override { return stop_ && stop_->load() != 0; }

  void Begin(std::uint64_t total) override {
    total_ = total;
    start_ = last_ = Clock::now();
    shown_ = false;
  }
  void Advance(std::uint64_t done) override {
    if (!draw_) return;
    const auto now = Clock::now();
    if (now - last_ < std::chrono::milliseconds(200)) return;
    last_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    err_ << '\r' << ProgressText(done, total_, seconds) << std::flush;
    shown_ = true;
  }
  void End() override {
    if (shown_) err_ << "\r\033[K" << std::flush;
    shown_ = false;
  }

 private:
  using Clock = std::chrono::steady_clock;
  std::ostream& err_;
  bool draw_;
  const std::atomic<int>* stop_;
  std::uint64_t total_ = 0;
  Clock::time_point start_, last_;
  bool shown_ = false;
};

int Usage(CliStreams& s, const std::string& problem) {
  s.err << "kestrane-cli: " << problem << '\n'
        << "Try 'kestrane-cli --help' for more information.\n";
  return kExitUsage;
}

// Runs one operation of the engine with the tool's messages and progress line;
// the exit status says whether it completed.
// `report`, when given, writes what the operation found before its messages.
template <typename Operation>
int RunEngine(CliStreams& s, FileSystem& files, Operation operation,
              const std::function<void()>& report = {}) {
  StreamMessages messages(s);
  ProgressLine progress(s.err, s.progress, s.stopSignal);
  PieceSetEngine engine(files, messages);
  engine.SetProgress(&progress);
  const int done = operation(engine);
  // The operation has rolled back by now.
  if (report) report();
  messages.WriteHeld();
  if (done) return kExitDone;
  if (s.stopSignal && s.stopSignal->load() != 0) return 128 + s.stopSignal->load();
  return kExitStopped;
}

// A command's arguments, read as GNU tools read them: options before or
// after the operands, long ones with "=" or a separate value, short ones
// combined, "--" ending the options.
class Arguments {
 public:
  Arguments(const std::vector<std::string>& args, const char* shortOptions,
            const option* longOptions)
      : shortOptions_(std::string(":") + shortOptions), longOptions_(longOptions) {
    storage_.assign(args.begin(), args.end());
    for (std::string& arg : storage_) argv_.push_back(arg.data());
    argv_.push_back(nullptr);
    optind = 0;  // a fresh scan, for every call in one process
    opterr = 0;
  }

  // The next option; -1 after the last. Problems come back as '?' with
  // Problem() saying what was wrong.
  int Next() {
    const int c = ::getopt_long(static_cast<int>(argv_.size() - 1), argv_.data(),
                                shortOptions_.c_str(), longOptions_, nullptr);
    if (c == '?' || c == ':') {
      const std::string given = argv_[optind - 1];
      const std::string name = optopt != 0 && given.rfind("--", 0) != 0
                                   ? std::string("-") + static_cast<char>(optopt)
                                   : given.substr(0, given.find('='));
      problem_ =
          Format(Tr(c == ':' ? N_("%s の値がありません。") : N_("不明なオプション: %s")), name);
      return '?';
    }
    return c;
  }
  const std::string& Problem() const { return problem_; }
  std::vector<std::string> Operands() const { return {argv_.begin() + optind, argv_.end() - 1}; }

 private:
  std::string shortOptions_;
  const option* longOptions_;
  std::vector<std::string> storage_;
  std::vector<char*> argv_;
  std::string problem_;
};

constexpr int kHelp = 'h';
constexpr int kNoChecksum = 256;  // long forms only
constexpr int kNumbered = 257;
constexpr int kNoPreserveTime = 258;
constexpr int kStdout = 259;
constexpr int kSlices = 260;

// A whole number of pieces, nothing else; the engine checks the range.
bool ParseCount(const std::string& text, long& count) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  count = ParseLong(text);
  return true;
}

int RunSplit(const std::vector<std::string>& args, CliStreams& s, FileSystem& files) {
  static const option kOptions[] = {{"count", required_argument, nullptr, 'c'},
                                    {"size", required_argument, nullptr, 's'},
                                    {"ask", no_argument, nullptr, 'a'},
                                    {"no-batch", no_argument, nullptr, 'n'},
                                    {"no-checksum", no_argument, nullptr, kNoChecksum},
                                    {"numbered", no_argument, nullptr, kNumbered},
                                    {"output-dir", required_argument, nullptr, 'C'},
                                    {"no-preserve-time", no_argument, nullptr, kNoPreserveTime},
                                    {"recovery", required_argument, nullptr, 'r'},
                                    {"slices", required_argument, nullptr, kSlices},
                                    {"help", no_argument, nullptr, kHelp},
                                    {nullptr, 0, nullptr, 0}};
  Arguments arguments(args, "c:s:anC:r:h", kOptions);
  SplitRequest request;
  request.suggest = true;
  bool haveMode = false;
  for (int c; (c = arguments.Next()) != -1;) {
    switch (c) {
      case 'c':
      case 's':
        if (haveMode) return Usage(s, Tr(N_("--count と --size は一つだけ指定してください。")));
        haveMode = true;
        request.byCount = c == 'c';
        if (c == 'c' && !ParseCount(optarg, request.count))
          return Usage(s, Format(Tr(N_("分割ファイル数が正しくありません: %s")), optarg));
        if (c == 's') {
          request.sizeLimit = ParseSizeLimit(optarg);
          request.sizeText = optarg;
          if (request.sizeLimit == 0)
            return Usage(s, Format(Tr(N_("サイズが正しくありません: %s")), optarg));
        }
        break;
      case 'a':
        request.askBeforeOverwrite = true;
        break;
      case 'n':
        request.writeBatch = false;
        break;
      case kNoChecksum:
        request.writeManifest = false;
        break;
      case kNumbered:
        request.numbered = true;
        break;
      case kNoPreserveTime:
        request.keepTime = false;
        break;
      case 'C':
        request.outputDir = optarg;
        break;
      case 'r': {
        std::string value = optarg;
        const bool percent = !value.empty() && value.back() == '%';
        if (percent) value.pop_back();
        long n = 0;
        if (!ParseCount(value, n) || n < 1 || n > (percent ? 100 : kMaxNumberedPieces))
          return Usage(s, Format(Tr(N_("回復ファイルの量が正しくありません: %s")), optarg));
        (percent ? request.recoveryPercent : request.recovery) = static_cast<int>(n);
        break;
      }
      case kSlices: {
        // The split takes fewer where the set's slices would pass PAR2's
        // limit.
        long n = 0;
        if (!ParseCount(optarg, n) || n < 1 || n > 32768)  // a PAR2 set's most
          return Usage(s, Format(Tr(N_("スライスの数が正しくありません: %s")), optarg));
        request.slicesPerPiece = static_cast<int>(n);
        break;
      }
      case kHelp:
        Print(s, std::string(Tr(kSplitUsage)) +
                     Tr(N_("\nFILE を分割します。- NAME は標準入力（tar c … | などのパイプ）を\n"
                           "NAME の一式に分割します（-s が必要です）。\n\n")) +
                     Tr(kSplitOptions));
        return kExitDone;
      default:
        return Usage(s, arguments.Problem());
    }
  }
  const std::vector<std::string> operands = arguments.Operands();
  if (operands.empty()) return Usage(s, Tr(N_("分割するファイルを指定してください。")));
  // "- NAME": standard input, split into the set of NAME.
  if (operands[0] == "-") {
    if (operands.size() != 2)
      return Usage(s,
                   Tr(N_("標準入力 (-) の後に、分割ファイル一式の名前を一つ指定してください。")));
    if (request.byCount)
      return Usage(s, Tr(N_("標準入力からの分割にはサイズ (-s) を指定してください。")));
    request.source = operands[1];
    File in;
    if (const std::error_code error = files.OpenStandardInput(in)) {
      s.err << "kestrane-cli: " << files.ErrorText(error) << '\n' << std::flush;
      return kExitStopped;
    }
    return RunEngine(s, files, [&](PieceSetEngine& engine) {
      return engine.SplitStream(request, std::move(in));
    });
  }
  if (operands.size() > 1) return Usage(s, Tr(N_("ファイルは一つだけ指定してください。")));
  request.source = operands[0];
  return RunEngine(s, files, [&](PieceSetEngine& engine) { return engine.Split(request); });
}

int RunJoin(const std::vector<std::string>& args, CliStreams& s, FileSystem& files) {
  static const option kOptions[] = {{"ask", no_argument, nullptr, 'a'},
                                    {"delete", no_argument, nullptr, 'd'},
                                    {"output-dir", required_argument, nullptr, 'C'},
                                    {"no-preserve-time", no_argument, nullptr, kNoPreserveTime},
                                    {"stdout", no_argument, nullptr, kStdout},
                                    {"help", no_argument, nullptr, kHelp},
                                    {nullptr, 0, nullptr, 0}};
  Arguments arguments(args, "adC:h", kOptions);
  JoinRequest request;
  request.anyPiece = true;
  bool toStdout = false;
  for (int c; (c = arguments.Next()) != -1;) {
    switch (c) {
      case 'a':
        request.askBeforeOverwrite = true;
        break;
      case 'd':
        request.deleteSet = true;
        break;
      case kNoPreserveTime:
        request.keepTime = false;
        break;
      case kStdout:
        toStdout = true;
        break;
      case 'C':
        request.outputDir = optarg;
        break;
      case kHelp:
        Print(s, std::string(Tr(kJoinUsage)) + Tr(kJoinAbout) + Tr(kJoinOptions));
        return kExitDone;
      default:
        return Usage(s, arguments.Problem());
    }
  }
  const std::vector<std::string> operands = arguments.Operands();
  if (operands.empty()) return Usage(s, Tr(N_("結合する分割ファイルを指定してください。")));
  if (operands.size() > 1) return Usage(s, Tr(N_("ファイルは一つだけ指定してください。")));
  request.firstPiece = operands[0];
  if (!toStdout)
    return RunEngine(s, files, [&](PieceSetEngine& engine) { return engine.Join(request); });
  if (request.deleteSet || request.askBeforeOverwrite || !request.outputDir.empty())
    return Usage(s, Tr(N_("--stdout は -a, -d, -C と一緒には使えません。")));
  // The bytes go out as they are; a write that fails stops the join and
  // says why, as any lost output does.
  int reason = 0;
  bool lost = false;
  const int status = RunEngine(s, files, [&](PieceSetEngine& engine) {
    return engine.JoinTo(request, [&](const unsigned char* bytes, std::size_t length) {
      errno = 0;
      s.out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(length));
      if (s.out) return true;
      reason = errno;
      lost = true;
      return false;
    });
  });
  s.out.flush();
  if (lost || !s.out) {
    if (!lost) reason = errno;
    s.err << "kestrane-cli: " << Tr(kCannotWriteOut);
    if (reason != 0) s.err << InParentheses(std::generic_category().message(reason));
    s.err << '\n' << std::flush;
    return status == kExitDone ? kExitStopped : status;
  }
  return status;
}

// Each piece against the set's manifest, one line per piece as sha256sum -c
// prints them.
int RunVerify(const std::vector<std::string>& args, CliStreams& s, FileSystem& files) {
  static const option kOptions[] = {{"help", no_argument, nullptr, kHelp},
                                    {nullptr, 0, nullptr, 0}};
  Arguments arguments(args, "h", kOptions);
  for (int c; (c = arguments.Next()) != -1;) {
    if (c != kHelp) return Usage(s, arguments.Problem());
    Print(s, std::string(Tr(kVerifyUsage)) +
                 Tr(N_("\n分割ファイル PIECE の一式を、検査用のファイル NAME.sha256 と\n"
                       "照合します。結合はしません。\n")));
    return kExitDone;
  }
  const std::vector<std::string> operands = arguments.Operands();
  if (operands.size() != 1)
    return Usage(s, Tr(N_("verify には先頭ファイルを一つ指定してください。")));
  std::vector<PieceSetEngine::PieceCheck> checks;
  // As sha256sum -c: a piece that could not be opened or read says why on
  // standard error. The lines come before the messages: a notice that the
  // recovery files rebuilt the FAILED pieces follows them.
  auto lines = [&] {
    std::string text;
    for (const auto& check : checks) {
      if (!check.reason.empty())
        s.err << "kestrane-cli: " << check.name << ": " << check.reason << '\n' << std::flush;
      text += check.name + (check.ok               ? ": OK\n"
                            : check.reason.empty() ? ": FAILED\n"
                                                   : ": FAILED open or read\n");
    }
    if (!text.empty()) Print(s, text);
  };
  return RunEngine(
      s, files,
      [&](PieceSetEngine& engine) {
        JoinRequest request;
        request.firstPiece = operands[0];
        request.anyPiece = true;
        return engine.Verify(request, checks);
      },
      lines);
}

// Rebuilds the set's missing or damaged pieces from its PAR2 files.
int RunRepair(const std::vector<std::string>& args, CliStreams& s, FileSystem& files) {
  static const option kOptions[] = {{"help", no_argument, nullptr, kHelp},
                                    {nullptr, 0, nullptr, 0}};
  Arguments arguments(args, "h", kOptions);
  for (int c; (c = arguments.Next()) != -1;) {
    if (c != kHelp) return Usage(s, arguments.Problem());
    Print(s, std::string(Tr(kRepairUsage)) + Tr(kRepairAbout));
    return kExitDone;
  }
  const std::vector<std::string> operands = arguments.Operands();
  if (operands.size() != 1)
    return Usage(s, Tr(N_("repair には分割ファイルを一つ指定してください。")));
  JoinRequest request;
  request.firstPiece = operands[0];
  request.anyPiece = true;
  return RunEngine(s, files, [&](PieceSetEngine& engine) { return engine.Repair(request); });
}

int RunResolve(const std::vector<std::string>& args, CliStreams& s) {
  static const option kOptions[] = {{"help", no_argument, nullptr, kHelp},
                                    {nullptr, 0, nullptr, 0}};
  Arguments arguments(args, "h", kOptions);
  for (int c; (c = arguments.Next()) != -1;) {
    if (c != kHelp) return Usage(s, arguments.Problem());
    Print(s, std::string(Tr(kResolveUsage)) +
                 Tr(N_("\n起動引数 ARG が画面の入力欄に入る文字列を表示します。\n")));
    return kExitDone;
  }
  const std::vector<std::string> operands = arguments.Operands();
  if (operands.size() != 1) return Usage(s, Tr(N_("resolve には引数を一つ指定してください。")));
  const auto text = TakeLaunchArgumentText(operands[0]);
  if (!text) return kExitStopped;
  Print(s, NameToUtf8(*text).value_or(*text) + '\n');
  return kExitDone;
}

}  // namespace

std::string CliHelp() {
  std::string help = Tr(kSplitUsage);
  help +=
      Tr(N_("        kestrane-cli join [-a] [-d] [-C DIR] PIECE\n"
            "        kestrane-cli verify PIECE\n"
            "        kestrane-cli repair PIECE\n"
            "        kestrane-cli resolve ARG\n"
            "        kestrane-cli [COMMAND] --help | --version\n"
            "\n"
            "ファイルを番号付きの分割ファイル（NAME.D00, NAME.D01 …）に分割し、また結合します。\n"
            "オプションはファイルの前後どちらにも置けます。-- の後はすべてファイル名です。\n"
            "\n"
            "split FILE   FILE を分割します。分割ファイルと情報ファイル NAME.ext を FILE と同じ\n"
            "             ディレクトリに作成し、結合用バッチファイル NAME.bat と検査用のファイル\n"
            "             NAME.sha256 も作成します。\n"));
  help += Tr(kSplitOptions);
  help += Tr(
      N_("join PIECE   分割ファイル PIECE の一式（NAME.D00 … のどれか、または他のツールの\n"
         "             NAME.001 … / NAME.000 …）から元のファイルを結合します。NAME.sha256\n"
         "             があれば、各分割ファイルを照合しながら結合します。回復ファイル\n"
         "             NAME.par2 があれば、ない・壊れた分割ファイルを修復してから結合します。\n"));
  help += Tr(kJoinOptions);
  help += Tr(
      N_("verify FIRST 分割ファイルを検査用のファイル NAME.sha256 "
         "と照合します（結合はしません）。\n"
         "             分割ファイルごとに NAME: OK または NAME: FAILED を表示します。\n"
         "             回復ファイルがあれば、FAILED の分割ファイルをその場で修復します。\n"
         "repair PIECE 分割ファイルの一式のうち、ない・壊れた分割ファイルを回復ファイル\n"
         "             （split -r で作成した NAME.par2 …、または par2 create で作成したもの）\n"
         "             から元の場所に修復します（結合はしません）。\n"
         "resolve ARG  起動引数 ARG が画面の入力欄に入る文字列を表示します（.LNK は\n"
         "             ショートカットのリンク先）。\n"
         "  -h, --help       この説明を表示します（コマンドの後ではそのコマンドの説明）。\n"
         "      --version    バージョンを表示します。\n"
         "\n"
         "システムの呼び出しが失敗したときは、その理由を括弧内に示します。\n"
         "終了ステータス: 0 完了、1 中止（エラー、警告、「いいえ」、または標準出力に書き込めない\n"
         "とき）、2 コマンドラインの誤り、128 + シグナル番号 シグナルによる中止（元の状態に\n"
         "戻します）。\n"));
  return help;
}

namespace {

int RunCommand(const std::vector<std::string>& args, CliStreams& streams, FileSystem& files) {
  if (args.empty()) return Usage(streams, Tr(N_("コマンドを指定してください。")));
  const std::string& command = args[0];
  if (command == "--help" || command == "-h") {
    Print(streams, CliHelp());
    return kExitDone;
  }
  if (command == "--version") {
    Print(streams, std::string("kestrane-cli ") + version::kVersion + '\n');
    return kExitDone;
  }
  if (command == "split") return RunSplit(args, streams, files);
  if (command == "join") return RunJoin(args, streams, files);
  if (command == "verify") return RunVerify(args, streams, files);
  if (command == "repair") return RunRepair(args, streams, files);
  if (command == "resolve") return RunResolve(args, streams);
  return Usage(streams, Format(Tr(N_("不明なコマンド: %s")), command));
}

}  // namespace

int RunCli(const std::vector<std::string>& args, CliStreams streams, FileSystem& files) {
  const int status = RunCommand(args, streams, files);
  // What was meant for standard output and did not get there fails the run,
  // as in GNU tools; Print has said why.
  if (!streams.out && status == kExitDone) return kExitStopped;
  return status;
}

}  // namespace kestrane
