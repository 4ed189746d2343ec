// The procedure both GIMP plug-ins register and the rules of its run, free
// of libgimp: each plug-in supplies a RunHost that speaks its own libgimp.
#pragma once

#include <cstdint>
#include <string>

#include "fenwire/params.h"
#include "fenwire/settings.h"

// Attribution of every procedure; the build sets them (CMake cache).
#ifndef FENWIRE_AUTHOR
#define FENWIRE_AUTHOR "The Fenwire developers <fenwire@example.org>"
#endif
#ifndef FENWIRE_COPYRIGHT
#define FENWIRE_COPYRIGHT "The Fenwire developers"
#endif

namespace fw::gimp {

// GIMP 2.10's procedure name, also the key of the stored record.
inline constexpr const char* kProcedure = "plug_in_fenwire";
// GIMP 3 wants dashes in procedure names.
inline constexpr const char* kProcedure3 = "plug-in-fenwire";
inline constexpr const char* kBinary3 = "fenwire-gimp3";
inline constexpr const char* kRole3 = "gimp-fenwire";
// The GIMP 2.10 plug-ins' catalogue; every message id lives there.
inline constexpr const char* kTextDomain = fw::kTextDomain;

inline constexpr const char* kBlurb = fw::kBlurb;
inline constexpr const char* kHelp = "Convert image into fenwire image";
inline constexpr const char* kDate = "v2.0 Mar 2004";
inline constexpr const char* kMenuLabel = N_("Fenwire...");
inline constexpr const char* kMenuPath = "<Image>/Filters/Edge-Detect";
inline constexpr const char* kImageTypes = "RGB*, GRAY*";
// GIMP 2.10's procedure with every setting (no menu entry): the twelve
// arguments, then kMoreArgCount more.
inline constexpr const char* kExProcedure = "plug-in-fenwire-ex";
inline constexpr const char* kExBlurb =
    "Convert image into fenwire image, with every setting";
inline constexpr const char* kExHelp =
    "plug_in_fenwire's twelve arguments, then the clean-up, photo and later "
    "settings, one argument each (later stages are only ever appended): "
    "despeckle, prune, auto-threshold, smooth, color-edges, nms, hysteresis, "
    "hysteresis-auto, threshold-method, min-length, lines, local-radius. "
    "Last values are the filter's own.";

// The arguments GIMP 2.10 puts before the settings.
struct LeadArg {
  const char* name;
  const char* blurb;
};
inline constexpr int kLeadArgCount = 3;
extern const LeadArg kLeadArgs[kLeadArgCount];

// The nine settings as procedure arguments, in stored-record order. Scripts
// address them by position (2.10) or by name (3).
struct SettingArg {
  const char* name;
  const char* nick;
  const char* blurb;
  int32_t LineVals::*field;
};
inline constexpr int kSettingArgCount = 9;
extern const SettingArg kSettingArgs[kSettingArgCount];
// 2.10's parameter count: lead arguments and settings.
inline constexpr int kArgCount = kLeadArgCount + kSettingArgCount;

// Extra named arguments of the GIMP 3 procedure, after the nine; absent in
// 2.10 and in its stored record.
struct ExtraArg {
  ParamId param;
  const char* nick;
  bool boolean;
};
inline constexpr int kExtraArgCount = 3;
extern const ExtraArg kExtraArgs[kExtraArgCount];

const char* arg_name(const ExtraArg& a);
const char* arg_blurb(const ExtraArg& a);

// The photo stages as named arguments of both GIMP 3 procedures, after the
// filter's clean-up arguments or the path's simplify; absent in 2.10. Each
// is off by default, so a call without them keeps its result.
enum class ArgType { kInt, kBool, kChoice };
struct PhotoArg {
  const char* name;
  const char* nick;
  ArgType type;
  // Range, default and blurb for kInt and kBool; a choice's items come from
  // choice_items.
  ParamId param;
};
inline constexpr int kPhotoArgCount = 7;
extern const PhotoArg kPhotoArgs[kPhotoArgCount];
inline constexpr const char* kThresholdMethodName = "threshold-method";
const char* arg_blurb(const PhotoArg& a);
// The setting behind kPhotoArgs[i]: a flag as 0/1, the threshold rule as
// its ThresholdMethod value.
int32_t photo_value(const Settings& s, int i);
void set_photo_value(Settings& s, int i, int32_t v);

// Named arguments of both GIMP 3 procedures after the photo ones: the
// colour of the thinned lines and the local threshold's window. Their
// defaults (classic, 20) leave every result as it was.
inline constexpr int kLateArgCount = 2;
extern const PhotoArg kLateArgs[kLateArgCount];
inline constexpr const char* kLinesName = "lines";
// The setting behind kLateArgs[i]: the line colour as its LineColor value,
// the radius as it is.
int32_t late_value(const Settings& s, int i);
void set_late_value(Settings& s, int i, int32_t v);

// One item of a choice argument: its id (the setting's enum value), its
// nick for scripts and its label and tip (message ids).
struct ChoiceItem {
  int32_t id;
  const char* nick;
  const char* label;
  const char* tip;
};
// The items of a kChoice argument, the default first; none for the others.
int choice_count(const PhotoArg& a);
ChoiceItem choice_item(const PhotoArg& a, int k);

// Every setting after the nine in one row, as GIMP 3 names them and GIMP
// 2.10's plug-in-fenwire-ex takes them: the clean-up arguments, the photo
// ones, then the late ones. Later stages are only ever appended, so
// positions never move.
inline constexpr int kMoreArgCount = kExtraArgCount + kPhotoArgCount + kLateArgCount;
// The more-argument's name, its type, its blurb for a procedure whose
// choices are numbers (the items' values listed), and the setting behind
// it (a flag as 0/1, a choice as its enum value).
const char* more_arg_name(int i);
ArgType more_arg_type(int i);
const char* more_arg_number_blurb(int i);
int32_t more_value(const Settings& s, int i);
void set_more_value(Settings& s, int i, int32_t v);
// The settings of an ex-procedure call: the nine as given, the rest from
// `more` (kMoreArgCount values in more-argument order).
Settings with_more(const LineVals& vals, const int32_t* more);

// What a script's values mean: the threshold clamped to 0..255, every flag
// 0 or 1, any non-zero colour white; mode, amount and steps as given (the
// engine defines every value). Clean-up sizes below zero are off; the photo
// stages' values are held to their ranges, an unknown threshold rule is
// Otsu's and an unknown line colour the classic one.
Settings normalise(const Settings& s);

// GIMP's run modes; the values are GIMP's own in both versions.
enum class RunMode : int32_t {
  kInteractive = 0,
  kNonInteractive = 1,
  kWithLastVals = 2,
};

// kCancelled: the dialog was closed without OK. Each host says that in its
// own way; the filter's run never ends so (a cancelled filter succeeds).
enum class Status { kSuccess, kCallingError, kExecutionError, kCancelled };

struct RunResult {
  Status status = Status::kSuccess;
  // Shown with an execution error; empty for the classic refusals, which
  // GIMP reports without a text.
  std::string message;
};

// What a run needs from its host, for the one drawable it was called on.
struct RunHost {
  virtual ~RunHost() = default;
  virtual bool is_rgb_or_gray() = 0;
  // False for a layer group, or when the drawable's pixels, its layer's (for
  // a mask) or any enclosing group's are locked: GIMP would refuse the merge.
  virtual bool pixels_writable() = 0;
  // The selection misses the drawable: nothing to edit.
  virtual bool selection_empty() = 0;
  // Last values stored by an interactive run; leaves `s` alone when none.
  virtual void restore(Settings& s) = 0;
  virtual void store(const Settings& s) = 0;
  // A display the dialog can open on.
  virtual bool display_available() = 0;
  // True when the dialog ended with OK; edits `s` either way.
  virtual bool dialog(Settings& s) = 0;
  // Filters the selection. False, with a message, when it could not.
  virtual bool process(const Settings& s, std::string& message) = 0;
  virtual void flush_displays() = 0;
  // The host's catalogue lookup for a message id.
  virtual const char* translate(const char* msgid) { return msgid; }
};

// The run procedure's rules, common to both hosts. `args` holds the
// script's values (non-interactive), or is null when the call did not bring
// all of them; `s` starts as the process's settings and ends as the ones
// the run used.
RunResult run(RunMode mode, const Settings* args, RunHost& host, Settings& s);

// Message ids of the errors the classic plug-in never had; the format
// takes the selection's width and height (long).
const char* no_display_message();
const char* out_of_memory_format();
std::string out_of_memory_message(const char* format, long width, long height);

}  // namespace fw::gimp
