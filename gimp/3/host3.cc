// libgimp 3 for the filter, the path procedure and the dialog alike.
#include "host3.h"

#include <glib/gi18n.h>


namespace gimp = fw::gimp;

// Whatever precision the drawable has, its pixels are read in one of four gamma-encoded 8-bit
// formats and GEGL converts on the way. A drawable that is not RGB counts as gray, so the
// procedures' image types have to keep other kinds out.
const Babl* fenwire_format(GimpDrawable* drawable) {
  const bool alpha = gimp_drawable_has_alpha(drawable);
  if (gimp_drawable_is_rgb(drawable))
    return babl_format(alpha ? "R'G'B'A u8" : "R'G'B' u8");
  return babl_format(alpha ? "Y'A u8" : "Y' u8");
}

// The cast relies on the values of fw::Layout being bytes per pixel: 1 for Y', 2 for Y'A, 3 for
// R'G'B' and 4 for R'G'B'A. Renumbering that enum would break it without a compile error.
fw::Layout fenwire_layout(GimpDrawable* drawable) {
  return static_cast<fw::Layout>(
      babl_format_get_bytes_per_pixel(fenwire_format(drawable)));
}

const char* fenwire_translate(const char* msgid) { return _(msgid); }

GimpValueArray* fenwire_return(GimpProcedure* procedure,
                               GimpPDBStatusType status, const char* message) {
  GError* error = nullptr;
  // The path procedure passes its message on even when it is empty, so an empty text has to count
  // as no error, just like null. The return values take over the error, so it is not freed here.
  if (message != nullptr && *message != '\0')
    error = g_error_new_literal(GIMP_PLUG_IN_ERROR, 0, message);
  return gimp_procedure_new_return_values(procedure, status, error);
}

GimpPDBStatusType fenwire_status(fw::gimp::Status status) {
  // Without a default case, a compiler that checks enum switches can point out a status added
  // later; until it has a case here it would be reported as success.
  switch (status) {
    case fw::gimp::Status::kCallingError:
      return GIMP_PDB_CALLING_ERROR;
    case fw::gimp::Status::kExecutionError:
      return GIMP_PDB_EXECUTION_ERROR;
    case fw::gimp::Status::kCancelled:
      return GIMP_PDB_CANCEL;
    case fw::gimp::Status::kSuccess:
      break;
  }
  return GIMP_PDB_SUCCESS;
}

// Null means go on. Anything else is a finished reply for the caller to return at once, as
// path_run does before it touches drawables[0]. An empty array is refused just as one with two
// drawables is.
GimpValueArray* fenwire_check_one_drawable(GimpProcedure* procedure,
                                           GimpDrawable** drawables) {
  if (gimp_core_object_array_get_length(reinterpret_cast<GObject**>(drawables)) == 1)
    return nullptr;
  GError* error = g_error_new(GIMP_PLUG_IN_ERROR, 0,
                              _("Procedure '%s' only works with one drawable."),
                              gimp_procedure_get_name(procedure));
  return gimp_procedure_new_return_values(procedure, GIMP_PDB_CALLING_ERROR,
                                          error);
}

GimpProcedure* fenwire_new_procedure(GimpPlugIn* plug_in, const gchar* name,
                                     GimpRunImageFunc run, const char* menu_label,
                                     const char* blurb, const char* help) {
  GimpProcedure* p = gimp_image_procedure_new(
      plug_in, name, GIMP_PDB_PROC_TYPE_PLUGIN, run, nullptr, nullptr);
  gimp_procedure_set_image_types(p, gimp::kImageTypes);
  // Greys the menu entry out unless a single drawable is selected. Scripts are not held back by
  // this, so the run procedure still needs fenwire_check_one_drawable.
  gimp_procedure_set_sensitivity_mask(p, GIMP_PROCEDURE_SENSITIVE_DRAWABLE);
  gimp_procedure_set_menu_label(p, _(menu_label));
  gimp_procedure_add_menu_path(p, gimp::kMenuPath);
  gimp_procedure_set_documentation(p, _(blurb), _(help), name);
  gimp_procedure_set_attribution(p, FENWIRE_AUTHOR, FENWIRE_COPYRIGHT,
                                 FENWIRE_VERSION);

  // The nine settings have no range of their own: 2.10 scripts pass any
  // 32-bit value and the run procedure decides what it means.
  const LineVals d;
  // Each default is read through the member pointer from a default-constructed LineVals, so it is
  // written down in one place.
  for (const gimp::SettingArg& a : gimp::kSettingArgs)
    gimp_procedure_add_int_argument(p, a.name, a.nick, a.blurb, G_MININT32,
                                    G_MAXINT32, d.*a.field, G_PARAM_READWRITE);
  return p;
}

void fenwire_add_extra_argument(GimpProcedure* p, const gimp::ExtraArg& a) {
  // Range and default come from the engine's own table, so the procedure accepts what the engine
  // declares. For a switch, a nonzero default means on.
  const fw::ParamInfo& info = fw::kParams[a.param];
  if (a.boolean)
    gimp_procedure_add_boolean_argument(p, info.name, a.nick, gimp::arg_blurb(a),
                                        info.def != 0, G_PARAM_READWRITE);
  else
    gimp_procedure_add_int_argument(
        p, info.name, a.nick, gimp::arg_blurb(a), static_cast<gint>(info.min),
        static_cast<gint>(info.max), static_cast<gint>(info.def),
        G_PARAM_READWRITE);
}

namespace {

using Getter = int32_t (*)(const fw::Settings&, int);
using Setter = void (*)(fw::Settings&, int, int32_t);

// This function, from_config and to_config branch on the same types, so a new ArgType needs a case
// in all three; without one it is treated as an int.
void add_arguments(GimpProcedure* p, const gimp::PhotoArg* args, int count) {
  for (int i = 0; i < count; ++i) {
    const gimp::PhotoArg& a = args[i];
    const char* blurb = gimp::arg_blurb(a);
    if (a.type == gimp::ArgType::kChoice) {
      GimpChoice* choice = gimp_choice_new();
      for (int k = 0; k < gimp::choice_count(a); ++k) {
        const gimp::ChoiceItem c = gimp::choice_item(a, k);
        // The config holds the nick, and the id is the number from_config gets back for it. The
        // first item becomes the default, so the order of the items matters.
        gimp_choice_add(choice, c.nick, c.id, _(c.label), _(c.tip));
      }
      gimp_procedure_add_choice_argument(p, a.name, a.nick, blurb, choice,
                                         gimp::choice_item(a, 0).nick,
                                         G_PARAM_READWRITE);
      continue;
    }
    const fw::ParamInfo& info = fw::kParams[a.param];
    if (a.type == gimp::ArgType::kBool)
      gimp_procedure_add_boolean_argument(p, a.name, a.nick, blurb,
                                          info.def != 0, G_PARAM_READWRITE);
    else
      gimp_procedure_add_int_argument(
          p, a.name, a.nick, blurb, static_cast<gint>(info.min),
          static_cast<gint>(info.max), static_cast<gint>(info.def),
          G_PARAM_READWRITE);
  }
}

// The setter is given the row's index and not its name, so each table must stay paired with its
// own setter.
void from_config(GimpProcedureConfig* config, const gimp::PhotoArg* args,
                 int count, Setter set, fw::Settings& s) {
  for (int i = 0; i < count; ++i) {
    const gimp::PhotoArg& a = args[i];
    gint32 v = 0;
    if (a.type == gimp::ArgType::kChoice) {
      v = gimp_procedure_config_get_choice_id(config, a.name);
    } else if (a.type == gimp::ArgType::kBool) {
      // g_object_get writes through an untyped pointer, so the variable must have the property's C
      // type.
      gboolean b = FALSE;
      g_object_get(config, a.name, &b, nullptr);
      v = b != FALSE;
    } else {
      g_object_get(config, a.name, &v, nullptr);
    }
    set(s, i, v);
  }
}

void to_config(const fw::Settings& s, const gimp::PhotoArg* args, int count,
               Getter get, GimpProcedureConfig* config) {
  for (int i = 0; i < count; ++i) {
    const gimp::PhotoArg& a = args[i];
    const gint32 v = get(s, i);
    if (a.type == gimp::ArgType::kChoice) {
      // An id that no item has falls back to the first item, the argument's default, so the config
      // is given a nick it knows.
      const char* nick = gimp::choice_item(a, 0).nick;
      for (int k = 0; k < gimp::choice_count(a); ++k)
        if (gimp::choice_item(a, k).id == v) nick = gimp::choice_item(a, k).nick;
      g_object_set(config, a.name, nick, nullptr);
    } else if (a.type == gimp::ArgType::kBool) {
      g_object_set(config, a.name, v != 0 ? TRUE : FALSE, nullptr);
    } else {
      g_object_set(config, a.name, v, nullptr);
    }
  }
}

}  // namespace

void fenwire_add_photo_arguments(GimpProcedure* p) {
  add_arguments(p, gimp::kPhotoArgs, gimp::kPhotoArgCount);
  // After the photo ones, so that positions and results stay as they were.
  add_arguments(p, gimp::kLateArgs, gimp::kLateArgCount);
}

void fenwire_photo_from_config(GimpProcedureConfig* config, fw::Settings& s) {
  from_config(config, gimp::kPhotoArgs, gimp::kPhotoArgCount, gimp::set_photo_value, s);
  from_config(config, gimp::kLateArgs, gimp::kLateArgCount, gimp::set_late_value, s);
}

void fenwire_photo_to_config(const fw::Settings& s,
                             GimpProcedureConfig* config) {
  to_config(s, gimp::kPhotoArgs, gimp::kPhotoArgCount, gimp::photo_value, config);
  to_config(s, gimp::kLateArgs, gimp::kLateArgCount, gimp::late_value, config);
}

void fenwire_settings_from_config(GimpProcedureConfig* config, LineVals& vals) {
  // The value lands directly in the struct, so each field in the table must be the size of a gint.
  for (const gimp::SettingArg& a : gimp::kSettingArgs)
    g_object_get(config, a.name, &(vals.*a.field), nullptr);
}

void fenwire_settings_to_config(const LineVals& vals,
                                GimpProcedureConfig* config) {
  for (const gimp::SettingArg& a : gimp::kSettingArgs)
    g_object_set(config, a.name, vals.*a.field, nullptr);
}

void FenwireReader::read(uint8_t* rows, size_t r, size_t n) {
  // r counts from the top of the selection: with y = 40, r = 100 and n = 16 this reads drawable
  // rows 140 to 155. The caller's memory must hold n * row_bytes bytes.
  const GeglRectangle rect = {x, y + static_cast<gint>(r), width,
                              static_cast<gint>(n)};
  gegl_buffer_get(src, &rect, 1.0, format, rows, row_bytes, GEGL_ABYSS_NONE);
}

gimp::BlockJob fenwire_block_job(GimpDrawable* drawable, gint x, gint y, gint w,
                                 gint h, FenwireReader& io) {
  // The job's layout and the reader's format both come from fenwire_format, so they agree on the
  // pixel size. The caller still has to set io.src before the first read.
  io.format = fenwire_format(drawable);
  io.x = x;
  io.y = y;
  io.width = w;
  io.row_bytes = w * babl_format_get_bytes_per_pixel(io.format);
  gimp::BlockJob job;
  job.width = static_cast<size_t>(w);
  job.height = static_cast<size_t>(h);
  job.layout = fenwire_layout(drawable);
  // GEGL computes offsets into the caller's memory in int: 16 MiB bands
  // keep blocks past 2 GiB working.
  job.max_band_bytes = size_t{1} << 24;
  return job;
}
