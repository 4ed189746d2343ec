/*
 * Connects the filter to GIMP 2.10's procedural database. It keeps the last used settings there as
 * two packed records, describes the procedure's arguments, reads their values back by the same
 * positions, and turns results into GIMP return values. RegionReader supplies drawable rows to the
 * block reading code.
 */
#include "host210.h"

#include <libintl.h>

#include "procedure.h"
#include "record.h"

namespace gimp = fw::gimp;

namespace host210 {

// gettext returns msgid itself when there is no translation, so the result can be shown either
// way.
const char* translate(const char* msgid) { return gettext(msgid); }

// Anything may be stored under our key by another plug-in or script: only a
// record of exactly our size is taken, anything else leaves the values alone.
void restore_vals(LineVals& vals) {
  const gint size = gimp_procedural_db_get_data_size(gimp::kProcedure);
  // A first run finds no record, so the size differs and vals keeps what the caller put there.
  if (size != static_cast<gint>(LINE_VALS_SIZE)) return;
  guint8 record[LINE_VALS_SIZE];
  if (gimp_procedural_db_get_data(gimp::kProcedure, record))
    line_vals_unpack(record, LINE_VALS_SIZE, vals);
}

void store_vals(const LineVals& vals) {
  guint8 record[LINE_VALS_SIZE];
  line_vals_pack(vals, record);
  gimp_procedural_db_set_data(gimp::kProcedure, record, LINE_VALS_SIZE);
}

// Unlike restore_vals, this takes a record shorter than the present size and tells the unpacker
// how many bytes are real. The upper bound keeps a longer record from overrunning the buffer.
void restore_extras(fw::Settings& s) {
  const gint size = gimp_procedural_db_get_data_size(kExtrasKey);
  if (size <= 0 || size > static_cast<gint>(FILTER_EXTRAS_SIZE)) return;
  guint8 record[FILTER_EXTRAS_SIZE];
  if (gimp_procedural_db_get_data(kExtrasKey, record))
    filter_extras_unpack(record, static_cast<size_t>(size), s);
}

void store_extras(const fw::Settings& s) {
  guint8 record[FILTER_EXTRAS_SIZE];
  filter_extras_pack(s, record);
  gimp_procedural_db_set_data(kExtrasKey, record, FILTER_EXTRAS_SIZE);
}

// args needs room for kArgCount + kMoreArgCount entries: filter_arg_defs fills the front and the
// loop appends the rest.
void filter_ex_arg_defs(GimpParamDef* args) {
  filter_arg_defs(args);
  for (int i = 0; i < gimp::kMoreArgCount; ++i)
    args[gimp::kArgCount + i] = {GIMP_PDB_INT32, text(gimp::more_arg_name(i)),
                                 text(gimp::more_arg_number_blurb(i))};
}

// Call read_setting_args on s.vals first, because the whole of s is rebuilt here from s.vals and
// the extra arguments.
void read_more_args(const GimpParam* param, fw::Settings& s) {
  int32_t more[gimp::kMoreArgCount];
  for (int i = 0; i < gimp::kMoreArgCount; ++i)
    more[i] = param[gimp::kArgCount + i].data.d_int32;
  s = gimp::with_more(s.vals, more);
}

void filter_arg_defs(GimpParamDef* args) {
  const GimpPDBArgType lead_types[gimp::kLeadArgCount] = {
      GIMP_PDB_INT32, GIMP_PDB_IMAGE, GIMP_PDB_DRAWABLE};
  for (int i = 0; i < gimp::kLeadArgCount; ++i)
    args[i] = {lead_types[i], text(gimp::kLeadArgs[i].name),
               text(gimp::kLeadArgs[i].blurb)};
  for (int i = 0; i < gimp::kSettingArgCount; ++i)
    args[gimp::kLeadArgCount + i] = {GIMP_PDB_INT32,
                                     text(gimp::kSettingArgs[i].name),
                                     text(gimp::kSettingArgs[i].blurb)};
}

// Uses the same table and offset as filter_arg_defs, so each value lands in the field its
// definition describes. The caller must have checked that param holds enough entries.
void read_setting_args(const GimpParam* param, LineVals& vals) {
  for (int i = 0; i < gimp::kSettingArgCount; ++i)
    vals.*gimp::kSettingArgs[i].field =
        param[gimp::kLeadArgCount + i].data.d_int32;
}

// r counts from the top of the region, not of the drawable: with y = 40, r = 16 reads from
// drawable row 56. rows must hold n full rows of width pixels.
void RegionReader::read(uint8_t* rows, size_t r, size_t n) {
  gimp_pixel_rgn_get_rect(&src, rows, x, y + static_cast<gint>(r), width,
                          static_cast<gint>(n));
}

// Cancelling is reported to GIMP as success, so it does not appear as a failed procedure.
GimpPDBStatusType pdb_status(gimp::Status status) {
  switch (status) {
    case gimp::Status::kCallingError:
      return GIMP_PDB_CALLING_ERROR;
    case gimp::Status::kExecutionError:
      return GIMP_PDB_EXECUTION_ERROR;
    case gimp::Status::kSuccess:
    case gimp::Status::kCancelled:
      break;
  }
  return GIMP_PDB_SUCCESS;
}

void set_return_values(GimpPDBStatusType status, const std::string& message,
                       gint* nreturn_vals, GimpParam** return_vals) {
  // GIMP reads them after the run returns.
  static GimpParam values[2];
  // Keeps the message alive after the return, since values[1] only points into it. The next call
  // with a message overwrites it.
  static std::string error;
  *nreturn_vals = 1;
  *return_vals = values;
  values[0].type = GIMP_PDB_STATUS;
  values[0].data.d_status = status;
  // An empty message leaves the status as the only return value.
  if (!message.empty()) {
    error = message;
    *nreturn_vals = 2;
    values[1].type = GIMP_PDB_STRING;
    values[1].data.d_string = const_cast<gchar*>(error.c_str());
  }
}

}  // namespace host210
