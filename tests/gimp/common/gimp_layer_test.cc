// The GIMP layer without GIMP: the run procedure's rules against a scripted
// host, the stored record, the argument table, the processing block against
// the engine called directly, and the dialog's rules.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dialog_model.h"
#include "fenwire/engine.h"
#include "procedure.h"
#include "processing.h"
#include "record.h"

namespace gimp = fw::gimp;

namespace {

// ---- The run procedure ----------------------------------------------------

// A host that answers from its fields and writes down what was asked of it.
struct FakeHost final : gimp::RunHost {
  // The defaults describe a run that goes through: a writable RGB or gray drawable, something
  // selected, a display, OK pressed and a process that works. A test sets only the answers it is
  // about.
  bool rgb_or_gray = true, writable = true, empty = false, display = true;
  bool dialog_ok = true;
  bool process_ok = true;
  // While this is false, restore() leaves the caller's settings as they were, so whatever run()
  // started from shows through. store() sets it.
  bool have_stored = false;
  fw::Settings stored;
  fw::Settings dialog_edit;  // what the user leaves in the dialog
  // Holds the calls in the order they arrive, but only restore, dialog, process, flush and store.
  // The yes/no questions are not recorded, so an expected list says nothing about when they were
  // asked.
  std::vector<std::string> calls;
  // The settings of the latest process() call, copied before success or failure is decided. They
  // keep their defaults if processing was not reached, so look at the call list as well.
  fw::Settings processed;

  bool is_rgb_or_gray() override { return rgb_or_gray; }
  bool pixels_writable() override { return writable; }
  bool selection_empty() override { return empty; }
  void restore(fw::Settings& s) override {
    calls.push_back("restore");
    if (have_stored) s = stored;
  }
  void store(const fw::Settings& s) override {
    calls.push_back("store");
    stored = s;
    have_stored = true;
  }
  bool display_available() override { return display; }
  bool dialog(fw::Settings& s) override {
    calls.push_back("dialog");
    // The edit is handed over even when the dialog is then cancelled. The caller has to go by the
    // return value, not by whether s changed.
    s = dialog_edit;
    return dialog_ok;
  }
  bool process(const fw::Settings& s, std::string& message) override {
    calls.push_back("process");
    processed = s;
    // The message is written only on failure, which lets the tests tell a passed-on message from
    // an empty one.
    if (!process_ok) message = "no room";
    return process_ok;
  }
  void flush_displays() override { calls.push_back("flush"); }
};

using Calls = std::vector<std::string>;

// Fills the nine values in the field order of LineVals. The settings outside vals, such as
// despeckle or auto_threshold, keep their defaults.
fw::Settings script_values(int32_t mode, int32_t thr, int32_t amt, int32_t steps,
                           int32_t desat, int32_t inv, int32_t thin, int32_t iso,
                           int32_t color) {
  fw::Settings s;
  s.vals = {mode, thr, amt, steps, desat, inv, thin, iso, color};
  return s;
}

// The rows fix the rules for script values. The threshold is held to 0..255 (-5 becomes 0, 300
// becomes 255), the four switches become 1 for any nonzero value, negative ones included, and the
// colour becomes 255 unless it is 0. Mode, amount and steps pass through unchanged, even at
// INT_MAX or below zero.
TEST(GimpRun, NonInteractiveNormalisesTheScriptValues) {
  struct Case {
    fw::Settings in;
    LineVals want;
  } cases[] = {
      {script_values(6, -5, 300, -7, 7, -1, 2, 9, 1),
       {6, 0, 300, -7, 1, 1, 1, 1, 255}},
      {script_values(-1, 300, -5, 0, 0, 0, 0, 0, 0),
       {-1, 255, -5, 0, 0, 0, 0, 0, 0}},
      {script_values(INT_MAX, INT_MIN, INT_MIN, INT_MAX, INT_MIN, 1, 1, 0,
                     INT_MIN),
       {INT_MAX, 0, INT_MIN, INT_MAX, 1, 1, 1, 0, 255}},
      {script_values(3, 255, 128, 1024, 1, 0, 1, 0, 255),
       {3, 255, 128, 1024, 1, 0, 1, 0, 255}},
  };
  for (const Case& c : cases) {
    FakeHost host;
    fw::Settings s;
    const gimp::RunResult r =
        gimp::run(gimp::RunMode::kNonInteractive, &c.in, host, s);
    EXPECT_EQ(r.status, gimp::Status::kSuccess);
    // A byte comparison is enough here because the nine values are all int32_t, which leaves no
    // padding between them.
    EXPECT_EQ(std::memcmp(&host.processed.vals, &c.want, sizeof(LineVals)), 0);
    // The caller's s must end up with the same normalised values the host was given, not with the
    // raw arguments.
    EXPECT_EQ(std::memcmp(&s.vals, &c.want, sizeof(LineVals)), 0);
    // Scripts neither flush the displays nor store anything.
    EXPECT_EQ(host.calls, (Calls{"process"}));
  }
}

// Zero means off for both sizes, so a negative value is raised to 0, while positive ones such as
// 10 and 8 go through as they are.
TEST(GimpRun, CleanUpSizesBelowZeroAreOff) {
  fw::Settings in;
  in.despeckle = -3;
  in.prune = INT_MIN;
  FakeHost host;
  fw::Settings s;
  gimp::run(gimp::RunMode::kNonInteractive, &in, host, s);
  EXPECT_EQ(host.processed.despeckle, 0);
  EXPECT_EQ(host.processed.prune, 0);
  in.despeckle = 10;
  in.prune = 8;
  // s still holds the zeros of the first run, so this also shows that the new arguments replace
  // what the caller passes in.
  gimp::run(gimp::RunMode::kNonInteractive, &in, host, s);
  EXPECT_EQ(host.processed.despeckle, 10);
  EXPECT_EQ(host.processed.prune, 8);
}

// The drawable is judged before the arguments: the row that is both locked and short of arguments
// ends in an execution error, not a calling error. These refusals carry no message, and they apply
// in interactive mode too.
TEST(GimpRun, RefusalsComeBeforeAnythingElse) {
  const fw::Settings args;
  struct Case {
    const char* what;
    bool rgb_or_gray, writable, have_args;
    gimp::RunMode mode;
    gimp::Status want;
  } cases[] = {
      {"indexed", false, true, true, gimp::RunMode::kNonInteractive,
       gimp::Status::kExecutionError},
      {"indexed, interactive", false, true, true, gimp::RunMode::kInteractive,
       gimp::Status::kExecutionError},
      {"locked", true, false, true, gimp::RunMode::kWithLastVals,
       gimp::Status::kExecutionError},
      {"locked, wrong count", true, false, false,
       gimp::RunMode::kNonInteractive, gimp::Status::kExecutionError},
      {"wrong count", true, true, false, gimp::RunMode::kNonInteractive,
       gimp::Status::kCallingError},
  };
  for (const Case& c : cases) {
    FakeHost host;
    host.rgb_or_gray = c.rgb_or_gray;
    host.writable = c.writable;
    fw::Settings s;
    // A null pointer stands for a call with the wrong number of arguments, which matters only in
    // the non-interactive mode.
    const gimp::RunResult r =
        gimp::run(c.mode, c.have_args ? &args : nullptr, host, s);
    EXPECT_EQ(r.status, c.want) << c.what;
    EXPECT_TRUE(r.message.empty()) << c.what;
    // An empty list means the refusal came even before restore, so no settings were read and no
    // dialog appeared.
    EXPECT_EQ(host.calls, Calls{}) << c.what;
  }
}

// This mode takes its values from restore() and needs no arguments, hence the null pointer.
// Threshold 100 and colour 0 can only have come from the stored settings.
TEST(GimpRun, LastValuesFlushButDoNotStore) {
  FakeHost host;
  host.have_stored = true;
  host.stored = script_values(6, 100, 128, 5, 0, 1, 1, 0, 0);
  fw::Settings s;
  EXPECT_EQ(gimp::run(gimp::RunMode::kWithLastVals, nullptr, host, s).status,
            gimp::Status::kSuccess);
  EXPECT_EQ(host.calls, (Calls{"restore", "process", "flush"}));
  EXPECT_EQ(host.processed.vals.threshold, 100);
  EXPECT_EQ(host.processed.vals.color, 0);
}

// Nothing is stored, so restore() changes nothing and the run has to start from default settings
// by itself. The clean-up sizes and the automatic threshold are checked separately because they
// lie outside vals.
TEST(GimpRun, LastValuesBeforeAnyStoreUseTheDefaults) {
  FakeHost host;
  fw::Settings s;
  gimp::run(gimp::RunMode::kWithLastVals, nullptr, host, s);
  const LineVals d;
  EXPECT_EQ(std::memcmp(&host.processed.vals, &d, sizeof d), 0);
  EXPECT_EQ(host.processed.despeckle, 0);
  EXPECT_EQ(host.processed.prune, 0);
  EXPECT_FALSE(host.processed.auto_threshold);
}

// The rows fix the order of an interactive run. Values are stored last, after processing and
// flushing. Cancelling is a success that does nothing more. The selection is looked at before the
// display, so with neither a selection nor a display the run still succeeds, and only a missing
// display with something selected gives an error and a message.
TEST(GimpRun, InteractiveRuns) {
  struct Case {
    const char* what;
    bool empty, display, ok;
    Calls calls;
    gimp::Status status;
    bool message;
  } cases[] = {
      {"OK", false, true, true, {"restore", "dialog", "process", "flush", "store"},
       gimp::Status::kSuccess, false},
      {"cancelled", false, true, false, {"restore", "dialog"},
       gimp::Status::kSuccess, false},
      {"nothing selected", true, true, true, {"restore"},
       gimp::Status::kSuccess, false},
      {"no display", false, false, true, {"restore"},
       gimp::Status::kExecutionError, true},
      {"no display, nothing selected", true, false, true, {"restore"},
       gimp::Status::kSuccess, false},
  };
  for (const Case& c : cases) {
    FakeHost host;
    host.empty = c.empty;
    host.display = c.display;
    host.dialog_ok = c.ok;
    // Threshold 90 and mode 6 mark these values as the dialog's, so finding them in processed and
    // stored shows that the edit was used and kept.
    host.dialog_edit = script_values(6, 90, 128, 1024, 1, 0, 1, 0, 0);
    fw::Settings s;
    const gimp::RunResult r =
        gimp::run(gimp::RunMode::kInteractive, nullptr, host, s);
    EXPECT_EQ(host.calls, c.calls) << c.what;
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(!r.message.empty(), c.message) << c.what;
    // Only the OK row gets as far as processing and storing. In the others both records still hold
    // defaults.
    if (c.ok && !c.empty && c.display) {
      EXPECT_EQ(host.stored.vals.threshold, 90);
      EXPECT_EQ(host.processed.vals.mode, 6);
    }
  }
}

// All three modes share this path. The arguments are passed each time because the non-interactive
// mode would otherwise be refused for a wrong count before it reached process().
TEST(GimpRun, AFailedProcessIsAnExecutionErrorWithItsMessage) {
  for (gimp::RunMode mode : {gimp::RunMode::kInteractive,
                             gimp::RunMode::kNonInteractive,
                             gimp::RunMode::kWithLastVals}) {
    FakeHost host;
    host.process_ok = false;
    const fw::Settings args;
    fw::Settings s;
    const gimp::RunResult r = gimp::run(mode, &args, host, s);
    EXPECT_EQ(r.status, gimp::Status::kExecutionError);
    EXPECT_EQ(r.message, "no room");
    // Nothing stored, no display flushed for a change that never happened.
    for (const std::string& call : host.calls) {
      EXPECT_NE(call, "store");
      EXPECT_NE(call, "flush");
    }
  }
}

// A mode outside the three known ones neither restores nor reads the arguments: threshold 17 from
// the caller survives although the arguments say 0. Displays are still flushed, as in every mode
// but the non-interactive one, and nothing is stored.
TEST(GimpRun, AnotherRunModeKeepsTheSettings) {
  FakeHost host;
  fw::Settings s;
  s.vals.threshold = 17;
  const fw::Settings args = script_values(0, 0, 0, 0, 0, 0, 0, 0, 0);
  gimp::run(static_cast<gimp::RunMode>(7), &args, host, s);
  EXPECT_EQ(host.calls, (Calls{"process", "flush"}));
  EXPECT_EQ(host.processed.vals.threshold, 17);
}

// ---- The stored record and the argument table -----------------------------

TEST(StoredRecord, NineLittleEndianFieldsWithoutHeader) {
  // Field i starts at byte 4 * i, lowest byte first. The steps value 0x01020304 therefore lies at
  // bytes 12 to 15 as 4, 3, 2, 1, while -5 becomes fb ff ff ff and INT_MIN becomes 0, 0, 0, 80
  // hex. Packing does not normalise: a colour of INT_MIN is written as it is.
  const LineVals v{6, 255, -5, 0x01020304, 1, 0, 1, 0, INT_MIN};
  uint8_t rec[LINE_VALS_SIZE];
  line_vals_pack(v, rec);
  const uint8_t want[36] = {6, 0, 0, 0,     255, 0, 0, 0,    0xfb, 0xff, 0xff,
                            0xff, 4, 3, 2, 1, 1,   0, 0, 0,  0,    0,    0,
                            0,    1, 0, 0, 0, 0,   0, 0, 0,  0,    0,    0,
                            0x80};
  EXPECT_EQ(std::memcmp(rec, want, 36), 0);
  LineVals back{};
  ASSERT_TRUE(line_vals_unpack(rec, sizeof rec, back));
  EXPECT_EQ(std::memcmp(&back, &v, sizeof v), 0);
}

// Longer records are refused just like shorter ones, so the size is compared for equality. The
// buffer has 40 bytes so that each size tried stays inside it.
TEST(StoredRecord, OnlyARecordOfExactlyItsSizeIsTaken) {
  uint8_t rec[40] = {};
  // Byte 0 belongs to mode. Had a refused record been read even partly, this 3 would replace the
  // default that is checked below.
  rec[0] = 3;
  for (size_t size : {size_t{0}, size_t{35}, size_t{37}, size_t{40}}) {
    LineVals v;
    EXPECT_FALSE(line_vals_unpack(rec, size, v)) << size;
    EXPECT_EQ(v.mode, PREWITT) << size;
  }
  LineVals v;
  // The size is right here, so the refusal comes from the null pointer alone.
  EXPECT_FALSE(line_vals_unpack(nullptr, 36, v));
}

// Despeckle takes bytes 0 to 3, prune 4 to 7 and simplify 8 to 15, the double in IEEE 754 form
// with its lowest byte first. For example 1.5 is 3ff8000000000000 hex, so its record ends in f8
// 3f. The value 1e6 is the largest simplify taken here.
TEST(StoredRecord, ThePathsRecordIsTwoLittleEndianIntsAndADouble) {
  struct Case {
    int32_t despeckle, prune;
    double simplify;
    uint8_t want[PATH_EXTRAS_SIZE];
  } cases[] = {
      {0x01020304, -2, 1.5,
       {4, 3, 2, 1, 0xfe, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0xf8, 0x3f}},
      {0, INT_MIN, 0.1,
       {0, 0, 0, 0, 0, 0, 0, 0x80, 0x9a, 0x99, 0x99, 0x99, 0x99, 0x99, 0xb9,
        0x3f}},
      {INT_MAX, 7, 1e6,
       {0xff, 0xff, 0xff, 0x7f, 7, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x84, 0x2e,
        0x41}},
  };
  for (const Case& c : cases) {
    gimp::PathSettings p;
    p.s.despeckle = c.despeckle;
    p.s.prune = c.prune;
    p.simplify = c.simplify;
    uint8_t rec[PATH_EXTRAS_SIZE];
    path_extras_pack(p, rec);
    EXPECT_EQ(std::vector<uint8_t>(rec, rec + PATH_EXTRAS_SIZE),
              std::vector<uint8_t>(c.want, c.want + PATH_EXTRAS_SIZE))
        << c.simplify;
    gimp::PathSettings back;
    back.s.vals.threshold = 42;  // not the record's: left alone
    // Reads the expected bytes and not the ones just packed, so a mistake made alike in packing
    // and unpacking cannot cancel out.
    ASSERT_TRUE(path_extras_unpack(c.want, PATH_EXTRAS_SIZE, back));
    EXPECT_EQ(back.s.despeckle, c.despeckle);
    EXPECT_EQ(back.s.prune, c.prune);
    EXPECT_EQ(back.simplify, c.simplify);
    EXPECT_EQ(back.s.vals.threshold, 42);
  }
}

TEST(StoredRecord, ThePathsRecordIsTakenOnlyWholeAndWithASimplifyInRange) {
  // The first 16 bytes form a valid record: despeckle 5, prune 6, simplify 1.5. The refusals in
  // the loop are therefore due to the size alone.
  uint8_t rec[20] = {5, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xf8, 0x3f};
  for (size_t size : {size_t{0}, size_t{15}, size_t{17}, size_t{20}}) {
    gimp::PathSettings p;
    EXPECT_FALSE(path_extras_unpack(rec, size, p)) << size;
    EXPECT_EQ(p.s.despeckle, 0) << size;
    EXPECT_EQ(p.simplify, gimp::kSimplifyDefault) << size;
  }
  gimp::PathSettings p;
  EXPECT_FALSE(path_extras_unpack(nullptr, PATH_EXTRAS_SIZE, p));
  // Simplify -1, 1000000.5, NaN and infinity, despeckle 5 and prune 6 beside
  // them: the whole record is refused.
  const uint8_t bad_simplify[][8] = {
      {0, 0, 0, 0, 0, 0, 0xf0, 0xbf},
      {0, 0, 0, 0, 0x81, 0x84, 0x2e, 0x41},
      {0, 0, 0, 0, 0, 0, 0xf8, 0x7f},
      {0, 0, 0, 0, 0, 0, 0xf0, 0x7f},
  };
  // NaN needs care in the range check: every ordered comparison with it is false, so a test
  // written as "below 0 or above the maximum" would let it through.
  for (const auto& s : bad_simplify) {
    // Only the bytes of simplify change. The two integers before them stay valid, so simplify
    // alone causes the refusal.
    std::memcpy(rec + 8, s, 8);
    gimp::PathSettings q;
    EXPECT_FALSE(path_extras_unpack(rec, PATH_EXTRAS_SIZE, q));
    // Despeckle and prune come first in the record, but they must not reach q before simplify has
    // been checked. Otherwise a refused record would leave 5 and 6 behind.
    EXPECT_EQ(q.s.despeckle, 0);
    EXPECT_EQ(q.s.prune, 0);
    EXPECT_EQ(q.simplify, gimp::kSimplifyDefault);
  }
}

// The texts are compared byte for byte, so a change of spelling in the table has to be made here
// as well.
TEST(ProcedureTable, ArgumentsInRecordOrderWithTheirTexts) {
  const char* names[] = {"mode",   "threshold", "amount",
                         "steps",  "desaturate", "invert",
                         "thinning", "isolation", "color"};
  const char* blurbs[] = {"Edge detect mode",
                          "Threshold (0 <= threshold <= 255)",
                          "Amount fot Edge detect",
                          "Number of Steps for thinning",
                          "Desaturete all color channel",
                          "Invert Image",
                          "Apply Thinning filter",
                          "Remove isolation points",
                          "Color mode for line detection (0 or 255)"};
  // Pointers to members show that each row of the table reaches the right field. The order is that
  // of the stored record, so an exchange of two rows fails here even if the names were exchanged
  // with them.
  int32_t LineVals::*fields[] = {
      &LineVals::mode,     &LineVals::threshold,  &LineVals::amount,
      &LineVals::steps,    &LineVals::desaturate, &LineVals::invert,
      &LineVals::thinning, &LineVals::isolation,  &LineVals::color};
  // Twelve is the three lead arguments plus the nine settings. Despeckle, prune and auto-threshold
  // are in a table of their own and are not part of this count.
  ASSERT_EQ(gimp::kArgCount, 12);
  for (int i = 0; i < gimp::kSettingArgCount; ++i) {
    EXPECT_STREQ(gimp::kSettingArgs[i].name, names[i]);
    EXPECT_STREQ(gimp::kSettingArgs[i].blurb, blurbs[i]);
    EXPECT_TRUE(gimp::kSettingArgs[i].field == fields[i]) << names[i];
  }
  EXPECT_STREQ(gimp::kLeadArgs[0].name, "run_mode");
  EXPECT_STREQ(gimp::kLeadArgs[0].blurb, "Interactive, non-interactive");
  EXPECT_STREQ(gimp::kLeadArgs[1].blurb, "Input image (unused)");
  EXPECT_STREQ(gimp::kLeadArgs[2].blurb, "Input drawable");
  EXPECT_STREQ(gimp::arg_name(gimp::kExtraArgs[0]), "despeckle");
  EXPECT_STREQ(gimp::arg_name(gimp::kExtraArgs[1]), "prune");
  EXPECT_STREQ(gimp::arg_name(gimp::kExtraArgs[2]), "auto-threshold");
  EXPECT_TRUE(gimp::kExtraArgs[2].boolean);
}

// The photo arguments: names, kinds and each one reaching its own field
// (a value written through one index and read back through every other
// must show up only where it was written).
TEST(GimpProcedure, PhotoArgumentsReachTheirFields) {
  // The value in "on" is what the test writes. The integers get different values (37, 61, 9), so a
  // mix-up between two of them shows in the number as well as in the position.
  struct Row {
    const char* name;
    gimp::ArgType type;
    int32_t on;
  };
  const Row rows[] = {
      {"smooth", gimp::ArgType::kInt, 37},
      {"color-edges", gimp::ArgType::kBool, 1},
      {"nms", gimp::ArgType::kBool, 1},
      {"hysteresis", gimp::ArgType::kInt, 61},
      {"hysteresis-auto", gimp::ArgType::kBool, 1},
      {"threshold-method", gimp::ArgType::kChoice, 1},
      {"min-length", gimp::ArgType::kInt, 9},
  };
  ASSERT_EQ(gimp::kPhotoArgCount, 7);
  for (int i = 0; i < gimp::kPhotoArgCount; ++i) {
    EXPECT_STREQ(gimp::kPhotoArgs[i].name, rows[i].name);
    EXPECT_TRUE(gimp::kPhotoArgs[i].type == rows[i].type) << rows[i].name;
    // The wording of these blurbs is left open. Only their presence is required.
    EXPECT_NE(gimp::arg_blurb(gimp::kPhotoArgs[i]), nullptr);
    fw::Settings s;
    // Starting from all zeros is what gives the next loop its force: any nonzero value found there
    // must come from the single write.
    for (int j = 0; j < gimp::kPhotoArgCount; ++j)
      EXPECT_EQ(gimp::photo_value(s, j), 0) << rows[j].name << " is off by default";
    gimp::set_photo_value(s, i, rows[i].on);
    for (int j = 0; j < gimp::kPhotoArgCount; ++j)
      EXPECT_EQ(gimp::photo_value(s, j), j == i ? rows[i].on : 0)
          << rows[i].name << " written, " << rows[j].name << " read";
  }
  fw::Settings s;
  // Index 5 is threshold-method. Its numbers are 0 for Otsu, 1 for edge and 2 for local, and a
  // number outside the list falls back to Otsu instead of being stored.
  gimp::set_photo_value(s, 5, 1);
  EXPECT_TRUE(s.threshold_method == fw::ThresholdMethod::kEdge);
  gimp::set_photo_value(s, 5, 7);  // not a rule: Otsu
  EXPECT_TRUE(s.threshold_method == fw::ThresholdMethod::kOtsu);
  gimp::set_photo_value(s, 5, 2);
  EXPECT_TRUE(s.threshold_method == fw::ThresholdMethod::kLocal);
  EXPECT_EQ(gimp::photo_value(s, 5), 2);
}

// The line colour and the local radius: after the photo arguments, each
// reaching its own field and no other, at defaults that change nothing.
TEST(GimpProcedure, LateArgumentsReachTheirFields) {
  ASSERT_EQ(gimp::kLateArgCount, 2);
  EXPECT_STREQ(gimp::kLateArgs[0].name, "lines");
  EXPECT_TRUE(gimp::kLateArgs[0].type == gimp::ArgType::kChoice);
  EXPECT_STREQ(gimp::kLateArgs[1].name, "local-radius");
  EXPECT_TRUE(gimp::kLateArgs[1].type == gimp::ArgType::kInt);
  EXPECT_EQ(gimp::kLateArgs[1].param, fw::kParamLocalRadius);

  const fw::Settings d;
  // The defaults are the classic line colour and a radius of 20, so a fresh Settings object does
  // not read as all zeros here, unlike the photo arguments.
  EXPECT_EQ(gimp::late_value(d, 0), 0);
  EXPECT_EQ(gimp::late_value(d, 1), 20);
  struct Row {
    int index;
    int32_t value;
    fw::LineColor lines;
    int32_t radius;
  };
  const Row rows[] = {
      {0, 2, fw::LineColor::kBlack, 20}, {0, 1, fw::LineColor::kWhite, 20},
      {0, 0, fw::LineColor::kClassic, 20}, {0, 9, fw::LineColor::kClassic, 20},
      {1, 7, fw::LineColor::kClassic, 7},  {1, 1000, fw::LineColor::kClassic, 1000},
  };
  // Each row changes one field and expects the other at its default. The row with colour 9 shows
  // that an unknown number becomes classic.
  for (const Row& r : rows) {
    fw::Settings s;
    gimp::set_late_value(s, r.index, r.value);
    EXPECT_TRUE(s.lines == r.lines) << r.index << " " << r.value;
    EXPECT_EQ(s.local_radius, r.radius) << r.index << " " << r.value;
    for (int j = 0; j < gimp::kPhotoArgCount; ++j)
      EXPECT_EQ(gimp::photo_value(s, j), 0) << "photo " << j;
  }
}

// The id of each item equals its position, and it is also the number that the setters and getters
// use. Inserting a choice in the middle would therefore change the meaning of the numbers after
// it.
TEST(GimpProcedure, ChoicesListTheEnginesNicksInValueOrder) {
  const gimp::PhotoArg& rule = gimp::kPhotoArgs[5];
  ASSERT_EQ(gimp::choice_count(rule), 3);
  const char* rules[] = {"otsu", "edge", "local"};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(gimp::choice_item(rule, k).id, k);
    EXPECT_STREQ(gimp::choice_item(rule, k).nick, rules[k]);
  }
  const gimp::PhotoArg& lines = gimp::kLateArgs[0];
  ASSERT_EQ(gimp::choice_count(lines), 3);
  const char* colors[] = {"classic", "white", "black"};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(gimp::choice_item(lines, k).id, k);
    EXPECT_STREQ(gimp::choice_item(lines, k).nick, colors[k]);
    EXPECT_STREQ(gimp::choice_item(lines, k).label, fw::kLineColors[k].label);
  }
  // Arguments that are plain integers have no list, so their count is 0. Asking for a count is
  // therefore allowed on them too.
  EXPECT_EQ(gimp::choice_count(gimp::kLateArgs[1]), 0);
  EXPECT_EQ(gimp::choice_count(gimp::kPhotoArgs[0]), 0);
}

// The radius is held to 1..1000: 0 and -4 become 1, and 1001 becomes 1000. That happens under the
// edge rule as well, where the radius has no use. A rule or line colour outside its list becomes
// Otsu or classic.
TEST(GimpProcedure, NormaliseKeepsLocalAndHoldsItsRadius) {
  struct Case {
    fw::ThresholdMethod rule;
    int32_t radius;
    int lines;
    fw::ThresholdMethod want_rule;
    int32_t want_radius;
    fw::LineColor want_lines;
  };
  const Case cases[] = {
      {fw::ThresholdMethod::kLocal, 20, 2, fw::ThresholdMethod::kLocal, 20, fw::LineColor::kBlack},
      {fw::ThresholdMethod::kLocal, 0, 1, fw::ThresholdMethod::kLocal, 1, fw::LineColor::kWhite},
      {fw::ThresholdMethod::kEdge, 1001, 0, fw::ThresholdMethod::kEdge, 1000, fw::LineColor::kClassic},
      {static_cast<fw::ThresholdMethod>(9), -4, 7, fw::ThresholdMethod::kOtsu, 1,
       fw::LineColor::kClassic},
  };
  for (const Case& c : cases) {
    fw::Settings s;
    s.threshold_method = c.rule;
    s.local_radius = c.radius;
    s.lines = static_cast<fw::LineColor>(c.lines);
    const fw::Settings n = gimp::normalise(s);
    EXPECT_TRUE(n.threshold_method == c.want_rule) << c.radius;
    EXPECT_EQ(n.local_radius, c.want_radius);
    EXPECT_TRUE(n.lines == c.want_lines) << c.lines;
  }
}

// Smoothing is held to 0..100 and hysteresis to 0..255. The minimum length has only a lower bound:
// -1 becomes 0, but INT32_MAX stays.
TEST(GimpProcedure, NormaliseHoldsPhotoValuesToTheirRanges) {
  struct Case {
    int32_t smooth, hysteresis, min_length;
    int32_t want_smooth, want_hysteresis, want_min_length;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 0, 0},
      {15, 60, 10, 15, 60, 10},
      {100, 255, INT32_MAX, 100, 255, INT32_MAX},
      {101, 256, -1, 100, 255, 0},
      {-5, -300, INT32_MIN, 0, 0, 0},
  };
  for (const Case& c : cases) {
    fw::Settings s;
    s.smooth = c.smooth;
    s.hysteresis = c.hysteresis;
    s.min_length = c.min_length;
    s.nms = true;
    const fw::Settings n = gimp::normalise(s);
    EXPECT_EQ(n.smooth, c.want_smooth);
    EXPECT_EQ(n.hysteresis, c.want_hysteresis);
    EXPECT_EQ(n.min_length, c.want_min_length);
    EXPECT_TRUE(n.nms);
  }
}

// ---- Alt keys -------------------------------------------------------------

TEST(GimpDialogModel, FreeMnemonicMovesTakenKeys) {
  // The used string lists the keys already taken, in lower case and in the order they were taken.
  // used_after is the same string with the label's final key added, so calls made one after
  // another hand out different keys.
  struct Case {
    const char* used;
    const char* label;
    const char* want;
    const char* used_after;
  };
  // A label keeps its own key while that is free. Otherwise the first free letter from the start
  // of the label gets it: with m and s taken, "S_moothing:" passes over S and m and settles on o.
  // If every letter is taken the underscore goes and nothing is added. In "A___b c" the first two
  // underscores are the literal one and the third marks b.
  const Case cases[] = {
      {"", "S_moothing:", "S_moothing:", "m"},
      {"m", "S_moothing:", "_Smoothing:", "ms"},
      {"ms", "S_moothing:", "Sm_oothing:", "mso"},
      {"smothing", "S_moothing:", "Smoothing:", "smothing"},  // none left
      {"eltn", "Thin _edges", "T_hin edges", "eltnh"},
      {"", "Automatic hysteresis", "Automatic hysteresis", ""},  // no key
      {"a", "A__b _c", "A__b _c", "ac"},  // "__" is a literal underscore
      {"c", "A__b _c", "_A__b c", "ca"},
      {"ac", "A__b _c", "A___b c", "acb"},
      {"y", "H_Ysteresis", "_HYsteresis", "yh"},  // case does not matter
  };
  for (const Case& c : cases) {
    std::string used = c.used;
    EXPECT_EQ(gimp::free_mnemonic(c.label, used), c.want) << c.label << " / " << c.used;
    EXPECT_EQ(used, c.used_after) << c.label << " / " << c.used;
  }
  // keep_mnemonic records the key a label already has without moving it: m, then o from the
  // capital O. A label without a key adds nothing.
  std::string used;
  gimp::keep_mnemonic("Auto_matic threshold", used);
  gimp::keep_mnemonic("_OK", used);
  gimp::keep_mnemonic("no key", used);
  EXPECT_EQ(used, "mo");
}

// Three dots are dropped only at the end of the label, a single underscore is removed and a double
// one becomes one. An underscore with nothing after it stays, and a null label gives an empty
// title.
TEST(GimpDialogModel, DialogTitleFromTheMenuLabel) {
  EXPECT_EQ(gimp::dialog_title("Fenwire to Path..."), "Fenwire to Path");
  EXPECT_EQ(gimp::dialog_title("Fenwire to _Path..."), "Fenwire to Path");
  EXPECT_EQ(gimp::dialog_title("A__b..."), "A_b");  // a literal underscore
  EXPECT_EQ(gimp::dialog_title("Dots... inside"), "Dots... inside");
  EXPECT_EQ(gimp::dialog_title("_"), "_");
  EXPECT_EQ(gimp::dialog_title(""), "");
  EXPECT_EQ(gimp::dialog_title(nullptr), "");
}

// ---- Processing -----------------------------------------------------------

// A selection held in memory, read and written in the bands it is asked for.
struct MemoryIo final : gimp::PixelIo {
  std::vector<uint8_t> pixels;
  // Has to be set together with pixels before any call, since both methods turn a row number into
  // a byte offset with it. While it is 0, they copy nothing.
  size_t row_bytes = 0;
  // One pair per call: the first row and the number of rows.
  std::vector<std::pair<size_t, size_t>> reads, writes;
  void read(uint8_t* rows, size_t y, size_t n) override {
    reads.push_back({y, n});
    std::memcpy(rows, pixels.data() + y * row_bytes, n * row_bytes);
  }
  void write(const uint8_t* rows, size_t y, size_t n) override {
    writes.push_back({y, n});
    std::memcpy(pixels.data() + y * row_bytes, rows, n * row_bytes);
  }
};

// The same n and seed give the same bytes each time, so the expected results can be computed
// afresh in each test. The top three bits come from the running seed, whose unsigned arithmetic
// wraps by definition, and the low five from the position: at i = 5 they are 35 % 32 = 3.
std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    v[i] = static_cast<uint8_t>(((seed >> 24) & 0xe0) | (i * 7 % 32));
  }
  return v;
}

TEST(ProcessBlock, SameBytesAsTheEngineInAnyBanding) {
  const fw::Layout layouts[] = {fw::Layout::kGray, fw::Layout::kGrayAlpha,
                                fw::Layout::kRgb, fw::Layout::kRgba};
  for (fw::Layout layout : layouts) {
    const size_t w = 37, h = 23, bpp = static_cast<size_t>(channels(layout));
    const std::vector<uint8_t> in = pattern(w * h * bpp, 5 + bpp);
    fw::Settings s;
    s.vals.mode = SOBEL;
    s.vals.threshold = 90;
    std::vector<uint8_t> want = in;
    // The reference result is one engine call on the whole block with rows packed tightly.
    // process_block has to give these bytes however the transfer is split.
    fw::process({want.data(), w, h, w * bpp, layout}, s);
    // One band, bands of a few rows, and one row at a time.
    for (size_t band : {size_t{1} << 30, 5 * w * bpp + 3, size_t{1}}) {
      MemoryIo io;
      io.pixels = in;
      io.row_bytes = w * bpp;
      gimp::BlockJob job;
      job.width = w;
      job.height = h;
      job.layout = layout;
      // The middle limit has room for five whole rows and three bytes more, so it is no multiple
      // of a row. The limit of one byte is smaller than any row here, and rows are still not
      // split.
      job.max_band_bytes = band;
      std::string message;
      ASSERT_TRUE(gimp::process_block(job, io, s, nullptr, "%ld %ld", message));
      EXPECT_EQ(io.pixels, want) << "bpp " << bpp << " band " << band;
      // Each write must begin where the last one ended, and the final one must end at h. That
      // rules out gaps, overlaps and rows written twice.
      size_t next = 0;
      for (auto [y, n] : io.writes) {
        EXPECT_EQ(y, next);
        EXPECT_GE(n, 1u);
        // A single row is the smallest band, so the limit that applies is the larger of the
        // requested size and one row.
        EXPECT_LE(n * io.row_bytes, std::max(band, io.row_bytes));
        next = y + n;
      }
      EXPECT_EQ(next, h);
      EXPECT_EQ(io.reads, io.writes);
    }
  }
}

TEST(ProcessBlock, TooBigForMemoryIsRefusedWithTheSizeAndNothingWritten) {
  struct NoIo final : gimp::PixelIo {
    int calls = 0;
    void read(uint8_t*, size_t, size_t) override { ++calls; }
    void write(const uint8_t*, size_t, size_t) override { ++calls; }
  } io;
  gimp::BlockJob job;
  // Past any address space: the block's size overflows, or cannot be had.
  job.width = size_t{1} << 40;
  // At four bytes a pixel this makes 2^72 bytes. In 64-bit arithmetic the product wraps to 0, so
  // an unchecked size would ask for almost nothing and seem to succeed.
  job.height = size_t{1} << 30;
  job.layout = fw::Layout::kRgba;
  job.max_band_bytes = INT_MAX;
  std::string message;
  EXPECT_FALSE(gimp::process_block(job, io, fw::Settings{}, nullptr,
                                   gimp::out_of_memory_format(), message));
  // The memory has to be secured before the first read. A refusal after that point would already
  // have touched the image.
  EXPECT_EQ(io.calls, 0);
  EXPECT_NE(message.find("not enough memory"), std::string::npos) << message;
  EXPECT_NE(message.find("1099511627776 x 1073741824"), std::string::npos)
      << message;
}

TEST(ProcessBlock, AnEmptySelectionIsLeftAlone) {
  MemoryIo io;
  // Width and height are left at their defaults, which is what makes the selection empty here. The
  // result is success, not an error.
  gimp::BlockJob job;
  job.layout = fw::Layout::kRgb;
  job.max_band_bytes = 100;
  std::string message;
  EXPECT_TRUE(gimp::process_block(job, io, fw::Settings{}, nullptr, "", message));
  EXPECT_TRUE(io.reads.empty());
}

// A block whose left part is dark and right part bright, so the whole
// block and a window of its left part choose different thresholds.
std::vector<uint8_t> two_regions(size_t w, size_t h, size_t bpp) {
  // The left third has base 10 and the rest 150. Channel c adds 0 up to 39 + 20 * c, so the
  // channels spread differently and can arrive at different thresholds. The largest value is 150 +
  // 99 = 249, so the sum does not wrap in a byte.
  std::vector<uint8_t> v = pattern(w * h * bpp, 11);
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x)
      for (size_t c = 0; c < bpp; ++c) {
        uint8_t& p = v[(y * w + x) * bpp + c];
        const uint8_t base = x < w / 3 ? 10 : 150;
        p = static_cast<uint8_t>(base + (p % (40 + 20 * c)));
      }
  return v;
}

TEST(PreviewThresholds, TheWholeBlockAsWindowMatchesTheRunExactly) {
  const fw::Layout layouts[] = {fw::Layout::kGray, fw::Layout::kGrayAlpha,
                                fw::Layout::kRgb, fw::Layout::kRgba};
  for (fw::Layout layout : layouts)
    for (int desat : {0, 1})
      for (int32_t mode : {int32_t{BW_COLOR}, int32_t{SOBEL}}) {
        const size_t w = 41, h = 29, bpp = static_cast<size_t>(channels(layout));
        const std::vector<uint8_t> in = two_regions(w, h, bpp);
        fw::Settings s;
        s.vals.mode = mode;
        s.vals.desaturate = desat;
        s.auto_threshold = true;
        // With both clean-up sizes set, the comparison also covers the steps that depend on them
        // and not just the thresholding.
        s.despeckle = 4;
        s.prune = 3;
        std::vector<uint8_t> want = in;
        fw::process({want.data(), w, h, w * bpp, layout}, s);
        // The thresholds are worked out on a copy of their own, so whatever that call leaves in
        // its block cannot reach the pixels filtered below.
        std::vector<uint8_t> scratch = in, got = in;
        const gimp::Thresholds t =
            gimp::automatic_thresholds({scratch.data(), w, h, w * bpp, layout}, s);
        // Three thresholds are expected only when colour channels are handled separately. Gray
        // layouts and desaturated colour have a single one.
        const bool rgb_apart = !fw::is_gray(layout) && desat == 0;
        EXPECT_EQ(t.count, rgb_apart ? 3 : 1);
        fw::RunOptions opt;
        opt.preview = true;
        gimp::filter_window({got.data(), w, h, w * bpp, layout}, s, t, opt);
        EXPECT_EQ(got, want) << "bpp " << bpp << " desaturate " << desat
                             << " mode " << mode;
      }
}

TEST(PreviewThresholds, AWindowUsesTheSelectionsThresholdsNotItsOwn) {
  // The dark part is columns 0 to 19 (60 / 3 = 20), so a window 18 columns wide contains nothing
  // bright.
  const size_t w = 60, h = 20, ww = 18;  // the window: the dark left part
  const std::vector<uint8_t> in = two_regions(w, h, 1);
  fw::Settings s;
  s.vals.mode = BW_COLOR;
  s.auto_threshold = true;
  std::vector<uint8_t> scratch = in;
  const gimp::Thresholds whole =
      gimp::automatic_thresholds({scratch.data(), w, h, w, fw::Layout::kGray}, s);
  ASSERT_EQ(whole.count, 1);
  std::vector<uint8_t> window(ww * h);
  for (size_t y = 0; y < h; ++y)
    std::memcpy(&window[y * ww], &in[y * w], ww);
  std::vector<uint8_t> own = window;
  const gimp::Thresholds mine =
      gimp::automatic_thresholds({own.data(), ww, h, ww, fw::Layout::kGray}, s);
  ASSERT_EQ(mine.count, 1);
  // If both thresholds were equal, the comparison further down would pass whichever one the filter
  // used.
  ASSERT_NE(mine.values[0], whole.values[0]) << "the fixture does not tell them apart";

  // The reference is a run with the automatic choice switched off and the threshold of the whole
  // selection entered by hand.
  fw::Settings fixed = s;
  fixed.auto_threshold = false;
  fixed.vals.threshold = whole.values[0];
  std::vector<uint8_t> want = window;
  fw::process({want.data(), ww, h, ww, fw::Layout::kGray}, fixed);
  // The window as the preview shows it, inside its drawable's rows.
  std::vector<uint8_t> got = in;
  // The width is that of the window but the stride is that of the full row. The filter has to step
  // by stride, or it would run into the 42 bytes to the right of the window, which are checked
  // below.
  gimp::filter_window({got.data(), ww, h, w, fw::Layout::kGray}, s, whole, {});
  for (size_t y = 0; y < h; ++y) {
    EXPECT_EQ(0, std::memcmp(&got[y * w], &want[y * ww], ww)) << "row " << y;
    EXPECT_EQ(0, std::memcmp(&got[y * w + ww], &in[y * w + ww], w - ww)) << "row " << y;
  }
}

// The first call has the automatic choice off, as by default. The second has it on, but an edge
// operator without thinning has no use for a threshold. A count of 0 is the answer in both cases.
TEST(PreviewThresholds, NoneUnlessTheSettingsAskAndTheThresholdStepRuns) {
  std::vector<uint8_t> img = two_regions(20, 10, 3);
  fw::Settings s;
  EXPECT_EQ(gimp::automatic_thresholds({img.data(), 20, 10, 60, fw::Layout::kRgb}, s).count, 0);
  s.auto_threshold = true;
  s.vals.mode = SOBEL;
  s.vals.thinning = 0;  // an edge operator without thinning: no threshold step
  EXPECT_EQ(gimp::automatic_thresholds({img.data(), 20, 10, 60, fw::Layout::kRgb}, s).count, 0);
}

struct RecordingOut final : gimp::ProgressOut {
  // Each event is stored as a string of its own. Keeping the pointers would not work, because the
  // text from shout() is overwritten by its next call.
  std::vector<std::string> events;
  void start(const char* t) override { events.push_back(std::string("start ") + t); }
  void update(double f) override { events.push_back("update " + std::to_string(f)); }
  void message(const char* t) override { events.push_back(std::string("message ") + t); }
};

// Stands in for a translation and marks what went through it with angle brackets. The returned
// pointer refers to a static string and holds only until the next call.
const char* shout(const char* s) {
  static std::string last;
  last = std::string("<") + s + ">";
  return last.c_str();
}

// A fraction equal to the last one is dropped, so the second 0.25 gives no event. A new stage
// starts afresh, and 0.25 is reported again. Of the two guard messages only "Error!" goes through
// the translation, while "Oh?" is shown as it is.
TEST(ProgressSink, StageTextsTranslatedFractionsAsTheEngineGivesThem) {
  RecordingOut out;
  gimp::ProgressSink sink(out, &shout);
  sink.stage("Edge Detecting (Gray)...");
  sink.progress(0.0);
  sink.progress(0.25);
  sink.progress(0.25);
  sink.stage("Thinning (Gray)...");
  sink.progress(0.25);
  sink.guard(fw::Guard::kNoDrawableKind);
  sink.guard(fw::Guard::kNoOperator);
  const std::vector<std::string> want = {
      "start <Edge Detecting (Gray)...>", "update 0.000000", "update 0.250000",
      "start <Thinning (Gray)...>",       "update 0.250000",
      "message <Error!>",                 "message Oh?"};
  EXPECT_EQ(out.events, want);
}

TEST(ProgressSink, CarriesARealRunsReports) {
  RecordingOut out;
  // This lambda captures nothing, so it can be used as a plain function pointer. It returns its
  // text unchanged, which lets the events be compared with the engine's own wording.
  gimp::ProgressSink sink(out, [](const char* s) { return s; });
  const size_t w = 30, h = 45;
  std::vector<uint8_t> img = pattern(w * h, 3);
  fw::RunOptions opt;
  opt.sink = &sink;
  fw::process({img.data(), w, h, w, fw::Layout::kGray}, fw::Settings{}, opt);
  ASSERT_FALSE(out.events.empty());
  EXPECT_EQ(out.events.front(), "start Edge Detecting (Gray)...");
  bool thinning = false;
  // The flag is set by the "Line Detecting" stage, wherever it comes in the list. Its place is
  // left open because progress updates lie between the stages.
  for (const std::string& e : out.events)
    thinning = thinning || e == "start Line Detecting (Gray)...";
  EXPECT_TRUE(thinning);
}

// ---- The dialog's rules ---------------------------------------------------

TEST(DialogRules, WhatEachSettingGoverns) {
  // Taken together the rows say: steps, target, isolation and prune follow thinning. Desaturate
  // needs a colour image. Despeckle and the automatic threshold need either BW_COLOR or thinning.
  // The threshold itself is off only while the automatic choice is on, so it stays usable for
  // PREWITT without thinning.
  struct Case {
    int32_t mode, thinning;
    bool automatic, gray;
    gimp::Sensitivity want;  // steps target isolation desat thr despeckle auto prune
  } cases[] = {
      {PREWITT, 1, false, false, {true, true, true, true, true, true, true, true}},
      {PREWITT, 0, false, false,
       {false, false, false, true, true, false, false, false}},
      {BW_COLOR, 0, false, true,
       {false, false, false, false, true, true, true, false}},
      {SOBEL, 1, true, true, {true, true, true, false, false, true, true, true}},
      {BW_COLOR, 1, true, false,
       {true, true, true, true, false, true, true, true}},
  };
  for (const Case& c : cases) {
    fw::Settings s;
    s.vals.mode = c.mode;
    s.vals.thinning = c.thinning;
    s.auto_threshold = c.automatic;
    const gimp::Sensitivity got = gimp::sensitivity(s, c.gray);
    // Both arrays list the controls in the order of the comment in Case, so the number in a
    // failure message is the position there: control 4 is the threshold.
    const bool g[] = {got.steps,     got.target,    got.isolation,
                      got.desaturate, got.threshold, got.despeckle,
                      got.auto_threshold, got.prune};
    const bool w[] = {c.want.steps,     c.want.target,    c.want.isolation,
                      c.want.desaturate, c.want.threshold, c.want.despeckle,
                      c.want.auto_threshold, c.want.prune};
    for (int i = 0; i < 8; ++i)
      EXPECT_EQ(g[i], w[i]) << "mode " << c.mode << " thinning " << c.thinning
                            << " auto " << c.automatic << " control " << i;
  }
}

// The rule list wherever a rule can apply, its radius only where the local
// rule runs, the line colour with thinning.
TEST(DialogRules, LocalRadiusAndLineColor) {
  // The rule list needs the automatic threshold and either BW_COLOR or thinning. The radius needs
  // BW_COLOR, the automatic threshold and the local rule together, so SOBEL with the local rule
  // shows the list but not the radius. The line colour depends on thinning alone. Gray varies
  // between rows without changing any of the three.
  struct Case {
    int32_t mode, thinning;
    bool automatic;
    fw::ThresholdMethod rule;
    bool gray;
    bool want_rule, want_radius, want_lines;
  } cases[] = {
      {BW_COLOR, 1, true, fw::ThresholdMethod::kLocal, true, true, true, true},
      {BW_COLOR, 0, true, fw::ThresholdMethod::kLocal, false, true, true, false},
      {BW_COLOR, 1, false, fw::ThresholdMethod::kLocal, false, false, false, true},
      {BW_COLOR, 1, true, fw::ThresholdMethod::kOtsu, true, true, false, true},
      {BW_COLOR, 1, true, fw::ThresholdMethod::kEdge, false, true, false, true},
      {SOBEL, 1, true, fw::ThresholdMethod::kLocal, false, true, false, true},
      {SOBEL, 1, true, fw::ThresholdMethod::kEdge, true, true, false, true},
      {SOBEL, 0, true, fw::ThresholdMethod::kLocal, true, false, false, false},
      {PREWITT, 1, false, fw::ThresholdMethod::kEdge, false, false, false, true},
  };
  for (const Case& c : cases) {
    fw::Settings s;
    s.vals.mode = c.mode;
    s.vals.thinning = c.thinning;
    s.auto_threshold = c.automatic;
    s.threshold_method = c.rule;
    const gimp::Sensitivity got = gimp::sensitivity(s, c.gray);
    const std::string what = "mode " + std::to_string(c.mode) + " thinning " +
                             std::to_string(c.thinning) + " auto " +
                             std::to_string(c.automatic) + " rule " +
                             std::to_string(static_cast<int>(c.rule));
    EXPECT_EQ(got.threshold_method, c.want_rule) << what;
    EXPECT_EQ(got.local_radius, c.want_radius) << what;
    EXPECT_EQ(got.lines, c.want_lines) << what;
  }
}

// The underscore in a label marks its Alt key, so it belongs to the expected text. The maximum of
// 255 for the amount limits only the slider, since a script may pass 300 and have it kept.
TEST(DialogRules, TextsComeFromTheSettingsTable) {
  EXPECT_STREQ(gimp::label(fw::kParamThreshold), "_Threshold:");
  EXPECT_STREQ(gimp::tip(fw::kParamSteps), "Iteration steps for thinning");
  EXPECT_STREQ(gimp::white_target().label, "_White");
  EXPECT_STREQ(gimp::black_target().tip, "Black is used for thinning");
  EXPECT_EQ(gimp::slider_max(fw::kParamThreshold), 255);
  EXPECT_EQ(gimp::slider_max(fw::kParamAmount), 255);
}

}  // namespace
