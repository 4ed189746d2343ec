// What the GIMP 2.10 filter and path procedures both speak to libgimp 2.10:
// the filter's stored record, its argument table, the progress bar, the
// selection's pixel rows and the return values.
#pragma once

#include <libgimp/gimp.h>

#include <string>

#include "fenwire/settings.h"
#include "procedure.h"
#include "processing.h"

// The selection's bounding box in drawable coordinates.
struct SelectionBox {
  gint x, y, width, height;
};

namespace host210 {

// libgimp's parameter record predates const strings.
inline gchar* text(const char* s) { return const_cast<gchar*>(s); }

const char* translate(const char* msgid);

struct HostProgress final : fw::gimp::ProgressOut {
  void start(const char* t) override { gimp_progress_init(t); }
  void update(double fraction) override { gimp_progress_update(fraction); }
  void message(const char* t) override { g_message("%s", t); }
};

// The filter's last values, under its procedure name; `vals` is left alone
// unless exactly one record is stored there.
void restore_vals(LineVals& vals);
void store_vals(const LineVals& vals);
// The filter's settings after the nine, under a key of their own
// (kExtrasKey); `s` is left alone unless a record of whole fields is there.
void restore_extras(fw::Settings& s);
void store_extras(const fw::Settings& s);

// The filter's twelve arguments, into args[0, kArgCount).
void filter_arg_defs(GimpParamDef* args);
// plug-in-fenwire-ex's: the twelve, then one per setting after the nine,
// into args[0, kExArgCount).
inline constexpr int kExArgCount = fw::gimp::kArgCount + fw::gimp::kMoreArgCount;
void filter_ex_arg_defs(GimpParamDef* args);
// The settings after the nine a script passed after the twelve.
void read_more_args(const GimpParam* param, fw::Settings& s);
// The nine settings a script passed after the lead arguments.
void read_setting_args(const GimpParam* param, LineVals& vals);

// The selection's rows read from a pixel region; writes nothing.
struct RegionReader : fw::gimp::PixelIo {
  GimpPixelRgn src;
  gint x = 0, y = 0, width = 0;
  void read(uint8_t* rows, size_t r, size_t n) override;
  void write(const uint8_t*, size_t, size_t) override {}
};

// GIMP's status for a run's: a cancelled dialog succeeds, as in every
// GIMP 2.10 plug-in of this kind.
GimpPDBStatusType pdb_status(fw::gimp::Status status);

// One status value, and the message as a string value when there is one.
void set_return_values(GimpPDBStatusType status, const std::string& message,
                       gint* nreturn_vals, GimpParam** return_vals);

}  // namespace host210
